// Client side of the bench: a TLS context that never resumes, and a blocking connection.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace autologin::perf {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using ClientContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// `version` TLS1_2_VERSION or TLS1_3_VERSION (0: either). No session reuse and no tickets on
// our side, so every connection costs each server a full handshake. The certificate is not
// verified: that is client work and the client is the scarce CPU here.
ClientContext make_client_context(int version);

class TlsConnection {
public:
    // Connects to 127.0.0.1:port and completes the handshake; throws std::runtime_error.
    TlsConnection(SSL_CTX* ctx, int port, std::chrono::milliseconds timeout);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void send(std::string_view bytes);
    // Everything up to a complete reply, or up to the end of the connection.
    std::string read_reply();
    // NewSessionTicket messages received so far.
    int tickets() const { return tickets_; }
    std::string description() const;  // protocol, cipher, key exchange group

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    int tickets_ = 0;
};

}  // namespace autologin::perf
