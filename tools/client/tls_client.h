// One request, one reply, then the connection ends: the exchange of the command-line client
// and of most tests.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "tools/client/http_reply.h"
#include "tools/client/request.h"

namespace autologin {

struct TlsClientOptions {
    std::string host = kClientHost;  // SNI and the name the certificate must carry
    std::string connect_address = "127.0.0.1";
    std::string bind_address;  // source address, e.g. "127.0.0.2"; empty lets the system choose
    int port = 13337;
    std::string ca_file;  // PEM root to trust; empty turns certificate verification off
    std::chrono::milliseconds timeout{20000};  // for the whole exchange
};

// The TCP connection could not be opened (refused, unreachable, or no answer in time), so a
// caller may try another port. Every later failure is a plain std::runtime_error.
class ConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server ended the connection before the TLS handshake began: it turns this client away
// (another user's program does), so a caller may try another port too.
class RefusedError : public ConnectError {
public:
    using ConnectError::ConnectError;
};

// Connects, completes the TLS handshake, writes `request_bytes` and returns every byte
// received until the server ends the connection. A close without TLS close-notify counts as
// the end, as does any read error after the handshake. Throws ConnectError when the connection
// cannot be opened, RefusedError when the server closes it before TLS, and
// std::runtime_error when the handshake fails otherwise or the deadline passes.
std::string https_exchange(const TlsClientOptions& options, const std::string& request_bytes);

}  // namespace autologin
