// Ready-made first flights of a TLS client, captured once so that a load generator can
// replay them without paying for a key share per connection.
#pragma once

#include <string>

namespace autologin {

enum class HelloFlavor {
    tls13,            // what a current client sends
    tls12,            // a client that offers TLS 1.2 at most
    tls13_ffdhe8192,  // a TLS 1.3 key share in the most expensive finite-field group
};

// The bytes of one ClientHello (TLS records as sent on the wire) for `server_name`.
std::string capture_client_hello(HelloFlavor flavor, const std::string& server_name);

}  // namespace autologin
