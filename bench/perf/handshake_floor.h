// The in-memory floor of a TLS server connection: client and server over a BIO pair, no
// sockets, no event loop; only the server side's CPU time is counted.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace autologin::perf {

struct FloorCost {
    double handshake_us = 0;   // SSL_new + handshake, per connection
    double connection_us = 0;  // the above + read the request + write the reply + SSL_free
};

class HandshakeFloor {
public:
    // The program's own server context: its set-up code and its compiled-in credentials.
    HandshakeFloor();
    HandshakeFloor(const HandshakeFloor&) = delete;
    HandshakeFloor& operator=(const HandshakeFloor&) = delete;

    // `version`: TLS1_2_VERSION or TLS1_3_VERSION. Mean over `connections`.
    FloorCost run(int version, int connections, const std::string& request,
                  const std::string& reply);

private:
    boost::asio::ssl::context server_;
};

}  // namespace autologin::perf
