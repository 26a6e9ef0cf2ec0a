// A client connection driven step by step (connect, handshake, send, receive), for the
// cases a one-shot exchange cannot show: plain TCP on the TLS port, a chosen source
// address, idle connections, handshakes done ahead of the requests.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace autologin {

class LoopbackClient {
public:
    // Opens a TCP connection to 127.0.0.1:port from `source` (a loopback address). Every
    // later blocking step is bounded by the line timeout. Check connected() for the outcome.
    explicit LoopbackClient(int port, const std::string& source = "127.0.0.1");
    ~LoopbackClient();

    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // The TLS handshake, verifying the chain against the dev root CA and the server name;
    // false (with the reason in error()) when it fails.
    bool handshake();

    // Sends over TLS after a handshake, else as plain bytes.
    bool send(const std::string& bytes);

    // Every byte received until the server ends the connection (an orderly close or a
    // reset both count as the end).
    std::string receive_all();

    void close();
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string error_;
};

}  // namespace autologin
