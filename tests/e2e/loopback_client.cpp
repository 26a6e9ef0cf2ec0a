#include "e2e/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/running_program.h"

namespace autologin {

namespace {

sockaddr_in loopback(const std::string& address, int port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

std::string openssl_errors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(" ") + buffer;
    }
    return text;
}

}  // namespace

LoopbackClient::LoopbackClient(int port, const std::string& source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    // A blocking socket with timeouts: connect, every read and every write is bounded,
    // also inside OpenSSL.
    timeval limit{};
    limit.tv_sec = kLineTimeout.count() / 1000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in from = loopback(source, 0);
    const sockaddr_in to = loopback("127.0.0.1", port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error_ = "connect from " + source + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackClient::~LoopbackClient() {
    close();
}

bool LoopbackClient::handshake() {
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = context_ ? SSL_new(context_) : nullptr;
    if (ssl_ == nullptr ||
        SSL_CTX_load_verify_locations(context_, AUTOLOGIN_DEV_ROOT_CA, nullptr) != 1) {
        error_ = "TLS set-up:" + openssl_errors();
        return false;
    }
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    SSL_set_tlsext_host_name(ssl_, "local.autologin.example");
    SSL_set1_host(ssl_, "local.autologin.example");
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        error_ = "TLS handshake:" + openssl_errors() + " (verify result " +
                 X509_verify_cert_error_string(SSL_get_verify_result(ssl_)) + ")";
        return false;
    }
    return true;
}

bool LoopbackClient::send(const std::string& bytes) {
    if (ssl_ != nullptr) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string LoopbackClient::receive_all() {
    std::string received;
    char buffer[4096];
    for (;;) {
        const int size = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                         : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
        if (size <= 0) {
            // The server ends with a TCP close and no close-notify: that is the end too.
            ERR_clear_error();
            return received;
        }
        received.append(buffer, static_cast<std::size_t>(size));
    }
}

void LoopbackClient::close() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (context_ != nullptr) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace autologin
