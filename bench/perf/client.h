// What every client of the harness sends, and a connection ready to send it; both come from
// the client library.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "tools/client/client_context.h"
#include "tools/client/http_reply.h"
#include "tools/client/tls_connection.h"

namespace autologin::perf {

// A well-formed disconnect command signed with `secret`, as the web page sends it: once the
// rate limit admits it, it reaches the parent.
std::string command_request(const std::string& secret);

// A connection to 127.0.0.1:port, with TCP_NODELAY (the harness times round trips), that has
// done its handshake with a context from make_client_context. Every later step is bounded by
// `step_limit`. Throws std::runtime_error.
std::unique_ptr<TlsConnection> open_connection(SSL_CTX* context, int port,
                                               std::chrono::milliseconds step_limit);

// Sends all of `bytes`; throws std::runtime_error.
void send_all(TlsConnection& connection, const std::string& bytes);

}  // namespace autologin::perf
