#include "handshake_floor.h"

#include <openssl/err.h>

#include <ctime>
#include <stdexcept>
#include <vector>

#include "server/credentials.h"
#include "server/tls_context.h"
#include "tools/client/client_context.h"
#include "tools/client/request.h"

namespace autologin::perf {

namespace {

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Runs `step` on the server side and adds its CPU time to `total`.
template <typename Step>
auto timed(double& total, Step step) {
    const double start = thread_cpu_us();
    auto result = step();
    total += thread_cpu_us() - start;
    return result;
}

}  // namespace

HandshakeFloor::HandshakeFloor() : server_(autologin::make_tls_context()) {
    autologin::configure_tls_context(server_, autologin::Credentials());
}

FloorCost HandshakeFloor::run(int version, int connections, const std::string& request,
                              const std::string& reply) {
    ClientContext client_ctx = make_client_context({.version = version});
    double handshake = 0;
    double total = 0;
    std::vector<char> buffer(8192);
    for (int i = 0; i < connections; ++i) {
        double server = 0;
        SSL* client = SSL_new(client_ctx.get());
        BIO* client_bio = nullptr;
        BIO* server_bio = nullptr;
        BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
        SSL_set_bio(client, client_bio, client_bio);
        name_server(client, kClientHost);
        SSL_set_connect_state(client);
        SSL* ssl = timed(server, [&] {
            SSL* s = SSL_new(server_.native_handle());
            // As the program's TLS stream sets up every connection.
            SSL_set_mode(s, SSL_MODE_RELEASE_BUFFERS);
            SSL_set_read_ahead(s, 1);
            SSL_set_bio(s, server_bio, server_bio);
            SSL_set_accept_state(s);
            return s;
        });
        bool client_done = false;
        bool server_done = false;
        for (int turn = 0; turn < 20 && !(client_done && server_done); ++turn) {
            if (!client_done)
                client_done = SSL_do_handshake(client) == 1;
            if (!server_done)
                server_done = timed(server, [&] { return SSL_do_handshake(ssl) == 1; });
        }
        if (!client_done || !server_done)
            throw std::runtime_error("in-memory handshake did not complete");
        handshake += server;
        SSL_write(client, request.data(), static_cast<int>(request.size()));
        timed(server, [&] {
            int got = 0;
            while (got < static_cast<int>(request.size())) {
                const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0)
                    break;
                got += n;
            }
            return SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        });
        SSL_read(client, buffer.data(), static_cast<int>(buffer.size()));
        timed(server, [&] {
            SSL_free(ssl);
            return 0;
        });
        SSL_free(client);
        total += server;
        ERR_clear_error();
    }
    return {handshake / connections, total / connections};
}

}  // namespace autologin::perf
