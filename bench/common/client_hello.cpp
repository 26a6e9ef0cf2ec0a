#include "common/client_hello.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

namespace autologin {

std::string capture_client_hello(HelloFlavor flavor, const std::string& server_name) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context)
        throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (flavor == HelloFlavor::tls12)
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    if (flavor == HelloFlavor::tls13_ffdhe8192) {
        SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
        if (SSL_CTX_set1_groups_list(context.get(), "ffdhe8192") != 1)
            throw std::runtime_error("the TLS library has no ffdhe8192 group");
    }

    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);  // the SSL object owns both from here
    SSL_set_connect_state(ssl.get());
    SSL_set_tlsext_host_name(ssl.get(), server_name.c_str());
    if (SSL_do_handshake(ssl.get()) == 1)
        throw std::runtime_error("a handshake cannot complete without a server");

    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 0)
        throw std::runtime_error("no ClientHello was produced");
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace autologin
