// Client-side TLS contexts. Every client of the program (the command-line client, the tests,
// the benchmarks) sets its TLS up here, so that what "a TLS 1.2 client" means is one thing.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace autologin {

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ClientContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

struct ClientTls {
    int version = 0;  // TLS1_2_VERSION or TLS1_3_VERSION only; 0: either
    // PEM root that the server's chain must lead to; empty: not verified. The initializer lets
    // a designated initializer leave it out without g++'s missing-initializer warning.
    std::string ca_file{};
    // Keep sessions for resumption (the caller stores them with SSL_CTX_sess_set_new_cb).
    // Off, every connection is a full handshake and no ticket is asked for.
    bool resumable = false;
};

// Throws std::runtime_error when the context cannot be made or the CA file not loaded.
ClientContext make_client_context(const ClientTls& tls);

// Names the server on a new connection: SNI, and the name its certificate must carry when
// the context verifies. Throws std::runtime_error.
void name_server(SSL* ssl, const std::string& host);

// OpenSSL's queued errors as text (and clears them), for messages.
std::string openssl_errors();

}  // namespace autologin
