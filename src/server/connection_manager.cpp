#include "server/connection_manager.h"

#include "app/console.h"
#include "http/http_connection.h"

namespace autologin {

void ConnectionManager::start(const std::shared_ptr<HttpConnection>& connection) {
    connections_.insert(connection);
    connection->start();
}

void ConnectionManager::stop(const std::shared_ptr<HttpConnection>& connection) {
    console_line("LOG: Client disconnected from the local web server\n");
    connections_.erase(connection);
    connection->stop();
}

void ConnectionManager::stop_all() {
    for (const auto& connection : connections_) {
        connection->stop();
    }
    connections_.clear();
}

}  // namespace autologin
