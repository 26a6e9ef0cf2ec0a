#include "tools/client/tls_client.h"

#include "tools/client/client_context.h"
#include "tools/client/tls_connection.h"

namespace autologin {

std::string https_exchange(const TlsClientOptions& options, const std::string& request_bytes) {
    const auto deadline = TlsConnection::Clock::now() + options.timeout;
    const ClientContext context = make_client_context({.ca_file = options.ca_file});
    TlsConnection connection({.address = options.connect_address,
                              .port = options.port,
                              .source = options.bind_address,
                              .step_limit = options.timeout});
    if (!connection.connected()) {
        throw ConnectError(connection.error());
    }
    connection.set_deadline(deadline);
    if (!connection.handshake(context.get(), options.host)) {
        const std::string where =
            " (" + options.connect_address + ":" + std::to_string(options.port) + ")";
        if (connection.closed_before_tls()) {
            throw RefusedError("connection closed before TLS" + where);
        }
        throw std::runtime_error(connection.error() + where);
    }
    // Even when the write fails the server may already have answered: read anyway.
    connection.send(request_bytes);
    std::string reply = connection.receive_all();
    if (connection.timed_out()) {
        throw std::runtime_error("no whole reply from " + options.connect_address + ":" +
                                 std::to_string(options.port) + " within " +
                                 std::to_string(options.timeout.count()) + " ms (" +
                                 std::to_string(reply.size()) + " bytes received)");
    }
    return reply;
}

}  // namespace autologin
