#include "tools/client/client_context.h"

#include <openssl/err.h>

#include <stdexcept>

namespace autologin {

ClientContext make_client_context(const ClientTls& tls) {
    ClientContext context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        throw std::runtime_error("cannot make a TLS client context:" + openssl_errors());
    }
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, tls.version != 0 ? tls.version : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, tls.version);
    // The server ends a connection with a plain TCP close after its reply.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!tls.resumable) {
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    if (tls.ca_file.empty()) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        if (SSL_CTX_load_verify_locations(ctx, tls.ca_file.c_str(), nullptr) != 1) {
            throw std::runtime_error("cannot load CA file " + tls.ca_file +
                                     " (missing, unreadable or not PEM)");
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return context;
}

void name_server(SSL* ssl, const std::string& host) {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        throw std::runtime_error("cannot set the TLS server name " + host);
    }
    if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE && SSL_set1_host(ssl, host.c_str()) != 1) {
        throw std::runtime_error("cannot set the expected host name " + host);
    }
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

}  // namespace autologin
