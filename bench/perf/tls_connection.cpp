#include "tls_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "request.h"

namespace autologin::perf {

namespace {

void count_tickets(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                   void* arg) {
    const auto* bytes = static_cast<const unsigned char*>(buf);
    if (!write_p && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
        bytes[0] == SSL3_MT_NEWSESSION_TICKET)
        ++*static_cast<int*>(arg);
}

}  // namespace

ClientContext make_client_context(int version) {
    ClientContext ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        throw std::runtime_error("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx.get(), version != 0 ? version : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), version);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

TlsConnection::TlsConnection(SSL_CTX* ctx, int port, std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect to port " + std::to_string(port));
    }
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "local.autologin.example");
    SSL_set_msg_callback(ssl_, count_tickets);
    SSL_set_msg_callback_arg(ssl_, &tickets_);
    if (SSL_connect(ssl_) != 1) {
        SSL_free(ssl_);
        ::close(fd_);
        throw std::runtime_error("TLS handshake with port " + std::to_string(port));
    }
}

TlsConnection::~TlsConnection() {
    SSL_free(ssl_);
    ::close(fd_);
}

void TlsConnection::send(std::string_view bytes) {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0)
        throw std::runtime_error("TLS write");
}

std::string TlsConnection::read_reply() {
    std::string reply;
    char chunk[4096];
    while (complete_reply_length(reply) == 0) {
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    return reply;
}

std::string TlsConnection::description() const {
    const int group = SSL_get_negotiated_group(ssl_);
    const char* group_name = SSL_group_to_name(ssl_, group);
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_) + " " +
           (group_name != nullptr ? group_name : "?");
}

}  // namespace autologin::perf
