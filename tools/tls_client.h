// A blocking HTTPS client for loopback: one request, one reply, then the connection ends.
// Used by the command-line client and by the end-to-end tests.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace autologin {

struct TlsClientOptions {
    std::string host = "local.autologin.example";  // SNI and the name the certificate must carry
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

// Connects, completes the TLS handshake, writes `request_bytes` and returns every byte
// received until the server ends the connection. A close without TLS close-notify counts as
// the end, as does any read error after the handshake. Throws ConnectError when the connection
// cannot be opened and std::runtime_error when the handshake fails or the deadline passes.
std::string https_exchange(const TlsClientOptions& options, const std::string& request_bytes);

// A POST "/" HTTP/1.1 request with Host, Content-Type, Content-Length and the body as given.
// The Origin header is sent only when `origin` is not empty.
std::string build_post_request(const std::string& host_header, const std::string& body,
                               const std::string& origin = "");

// The command request with the body "auth=A&time=T&sig=S", then "&connect=V" when `connect`
// is set and "&disconnect=1" when `disconnect` is true (both may be set, to provoke a refusal).
// Values are not encoded: the server does no decoding either.
std::string build_command_request(const std::string& host_header, const std::string& auth,
                                  const std::string& time, const std::string& sig,
                                  const std::optional<std::string>& connect = std::nullopt,
                                  bool disconnect = false, const std::string& origin = "");

// Lower-case hex SHA-1 of auth + time + secret.
std::string sign(const std::string& auth, const std::string& time, const std::string& secret);

struct HttpReply {
    int status = 0;    // 0 when the bytes do not begin with an "HTTP/x.y NNN" status line
    std::string head;  // status line and header lines, without the blank line
    std::string body;  // everything after the first "\r\n\r\n"

    // The value of the first header with this name (any letter case), without surrounding
    // blanks; nullopt when there is none.
    std::optional<std::string> header(const std::string& name) const;
};

HttpReply parse_reply(const std::string& raw);

}  // namespace autologin
