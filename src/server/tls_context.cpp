#include "server/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace autologin {

namespace ssl = boost::asio::ssl;

ssl::context make_tls_context() {
    // The program reports only the failing step's name, so the library's error texts
    // would only cost memory and start-up time.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                     nullptr);
    ERR_clear_error();
    return ssl::context(ssl::context::sslv23);
}

void configure_tls_context(ssl::context& context, const Credentials& credentials) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::single_dh_use | ssl::context::no_compression);

    // Set here rather than inherited from the system's OpenSSL configuration, so every
    // build refuses the same things: every browser speaks TLS 1.2 or later, and a
    // renegotiation flood is a cheap denial of service.
    SSL_CTX* handle = context.native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_security_level(handle, 2);
    // TLS 1.2: forward-secret AEAD suites only; the CBC suites add nothing a browser needs.
    // (Every TLS 1.3 suite is AEAD already.)
    SSL_CTX_set_cipher_list(handle,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305");
    // Elliptic-curve key exchange only: a finite-field key share (up to ffdhe8192) costs the
    // single I/O thread over 100 ms per ClientHello, and no browser sends one.
    SSL_CTX_set1_groups_list(handle, "X25519:P-256:P-384");

    // A page makes a connection or two per user action, so resuming sessions saves
    // nothing worth the tickets that TLS 1.3 would otherwise send on every connection.
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(handle, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(handle, 0);

    const std::string chain = credentials.certificate_chain();
    context.use_certificate_chain(boost::asio::buffer(chain));
    const std::string key = credentials.private_key();
    context.use_private_key(boost::asio::buffer(key), ssl::context::pem);
}

}  // namespace autologin
