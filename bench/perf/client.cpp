#include "client.h"

#include <optional>
#include <stdexcept>

#include "config.h"
#include "tools/client/request.h"

namespace autologin::perf {

std::string command_request(const std::string& secret) {
    const std::string auth = "perfbench";
    return build_command_request(kClientHost + ":13337", auth, kCommandTime,
                                 sign(auth, kCommandTime, secret), std::nullopt,
                                 /*disconnect=*/true, kWebOrigin);
}

std::unique_ptr<TlsConnection> open_connection(SSL_CTX* context, int port,
                                               std::chrono::milliseconds step_limit) {
    auto connection = std::make_unique<TlsConnection>(
        ConnectionOptions{.port = port, .step_limit = step_limit, .no_delay = true});
    if (!connection->handshake(context, kClientHost))
        throw std::runtime_error("port " + std::to_string(port) + ": " + connection->error());
    return connection;
}

void send_all(TlsConnection& connection, const std::string& bytes) {
    if (!connection.send(bytes))
        throw std::runtime_error("TLS write: " + connection.error());
}

}  // namespace autologin::perf
