// The in-memory floor of a TLS server connection: client and server over a BIO pair, no
// sockets, no event loop; only the server side's CPU time is counted.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace autologin::perf {

struct FloorCost {
    double handshake_us = 0;   // SSL_new + handshake, per connection
    double connection_us = 0;  // the above + read the request + write the reply + SSL_free
};

class HandshakeFloor {
public:
    // A server context set up as the program sets up its own (same options, same PEM chain
    // and key), with the library's default session cache and tickets unless `no_resumption`.
    HandshakeFloor(const std::string& chain_file, const std::string& key_file,
                   bool no_resumption = false);
    ~HandshakeFloor();
    HandshakeFloor(const HandshakeFloor&) = delete;
    HandshakeFloor& operator=(const HandshakeFloor&) = delete;

    // `version`: TLS1_2_VERSION or TLS1_3_VERSION. Mean over `connections`.
    FloorCost run(int version, int connections, const std::string& request,
                  const std::string& reply);

private:
    SSL_CTX* server_;
};

}  // namespace autologin::perf
