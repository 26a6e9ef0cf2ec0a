// The client-side TLS contexts of the abuse test, one per transport, and the session that
// resumed connections reuse.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "abuse/scenario.h"

namespace autologin {

class TlsClients {
public:
    TlsClients(const std::string& ca_file, const std::string& host_name);
    ~TlsClients();

    TlsClients(const TlsClients&) = delete;
    TlsClients& operator=(const TlsClients&) = delete;

    boost::asio::ssl::context& context(Transport transport);
    const std::string& host_name() const { return host_name_; }
    // Names the server, and for a resumed transport offers the last session; call on each
    // new stream before its handshake.
    void prepare(SSL* ssl, Transport transport);

    long resumed() const { return resumed_; }
    void count_if_resumed(SSL* ssl);

private:
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

    std::string host_name_;
    boost::asio::ssl::context tls13_;
    boost::asio::ssl::context tls12_;
    boost::asio::ssl::context resumed_context_;
    boost::asio::ssl::context verified_;
    SSL_SESSION* session_ = nullptr;
    long resumed_ = 0;
};

}  // namespace autologin
