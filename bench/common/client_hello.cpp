#include "common/client_hello.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

#include "tools/client/client_context.h"

namespace autologin {

namespace {

int version_of(HelloFlavor flavor) {
    switch (flavor) {
        case HelloFlavor::tls12:
            return TLS1_2_VERSION;
        case HelloFlavor::tls13_ffdhe8192:
            return TLS1_3_VERSION;
        default:
            return 0;  // either, as a current client offers
    }
}

}  // namespace

std::string capture_client_hello(HelloFlavor flavor, const std::string& server_name) {
    // Resumable, so that the hello offers a ticket as a browser's first one does.
    const ClientContext context =
        make_client_context({.version = version_of(flavor), .resumable = true});
    if (flavor == HelloFlavor::tls13_ffdhe8192 &&
        SSL_CTX_set1_groups_list(context.get(), "ffdhe8192") != 1)
        throw std::runtime_error("the TLS library has no ffdhe8192 group");

    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);  // the SSL object owns both from here
    SSL_set_connect_state(ssl.get());
    name_server(ssl.get(), server_name);
    if (SSL_do_handshake(ssl.get()) == 1)
        throw std::runtime_error("a handshake cannot complete without a server");

    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 0)
        throw std::runtime_error("no ClientHello was produced");
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace autologin
