#include "server/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>

namespace autologin {

namespace ssl = boost::asio::ssl;

namespace {

// A setting that did not take would leave OpenSSL's (or the system's) default in place
// without a word, so a call that fails stops the start, named like the steps Asio reports.
void require(bool done, const char* step) {
    if (done)
        return;
    const unsigned long code = ERR_get_error();
    const boost::system::error_code error =
        code != 0 ? boost::system::error_code(static_cast<int>(code),
                                              boost::asio::error::get_ssl_category())
                  : make_error_code(boost::system::errc::invalid_argument);
    ERR_clear_error();
    throw boost::system::system_error(error, step);
}

}  // namespace

ssl::context make_tls_context() {
    // The program reports only the failing step's name, so the library's error texts
    // would only cost memory and start-up time. It reads no files and no environment at
    // run time: the TLS settings below are all it uses, so OpenSSL's configuration file
    // (or the one OPENSSL_CONF names) is not loaded.
    // A library that failed to initialise would fail later in ways that are harder to read.
    require(OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
                                 OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                             nullptr) == 1,
            "context");
    ERR_clear_error();
    return ssl::context(ssl::context::sslv23);
}

void configure_tls_context(ssl::context& context, const Credentials& credentials) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::single_dh_use | ssl::context::no_compression);

    // Set here rather than inherited from the system's OpenSSL configuration, so every
    // build refuses the same things: every browser speaks TLS 1.2 or later, a
    // renegotiation flood is a cheap denial of service, and session tickets are not used
    // (below).
    SSL_CTX* handle = context.native_handle();
    require(SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) == 1, "set_min_proto_version");
    // The result is the context's whole option set: those set above must all be in it.
    const uint64_t options =
        SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET;
    require((SSL_CTX_set_options(handle, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET) & options) ==
                options,
            "set_options");
    SSL_CTX_set_security_level(handle, 2);
    require(SSL_CTX_get_security_level(handle) == 2, "set_security_level");
    // TLS 1.2: forward-secret AEAD suites only; the CBC suites add nothing a browser needs.
    // Both key types a deployer may bring are served: OpenSSL picks the suites that match
    // the certificate's key, so the RSA ones stay unused with an ECDSA certificate.
    require(SSL_CTX_set_cipher_list(handle,
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") == 1,
            "set_cipher_list");
    // TLS 1.3: OpenSSL's own default, stated so a system configuration cannot add the
    // short-tag CCM suites.
    require(SSL_CTX_set_ciphersuites(handle,
                                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                     "TLS_CHACHA20_POLY1305_SHA256") == 1,
            "set_ciphersuites");
    // Elliptic-curve key exchange only: a finite-field key share (up to ffdhe8192) costs the
    // single I/O thread over 100 ms per ClientHello, and no browser sends one.
    require(SSL_CTX_set1_groups_list(handle, "X25519:P-256:P-384") == 1, "set1_groups_list");

    // A page makes a connection or two per user action, so resuming sessions saves
    // nothing worth the tickets that TLS 1.3 would otherwise send on every connection
    // (SSL_OP_NO_TICKET above covers TLS 1.2).
    SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
    require(SSL_CTX_get_session_cache_mode(handle) == SSL_SESS_CACHE_OFF, "set_session_cache_mode");
    require(SSL_CTX_set_num_tickets(handle, 0) == 1, "set_num_tickets");

    // Every reply and the handshake flight of a usual certificate chain fit in 4 KiB
    // records, so the record buffer held while a connection writes is 4 KiB instead of 16.
    require(SSL_CTX_set_max_send_fragment(handle, 4096) == 1, "set_max_send_fragment");

    const std::string chain = credentials.certificate_chain();
    context.use_certificate_chain(boost::asio::buffer(chain));
    const std::string key = credentials.private_key();
    context.use_private_key(boost::asio::buffer(key), ssl::context::pem);
}

}  // namespace autologin
