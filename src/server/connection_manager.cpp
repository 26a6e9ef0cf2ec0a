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
    for (auto it = connections_.begin(); it != connections_.end();) {
        // A reply already on its way is finished first, so the client never gets half of
        // it; the connection then stops itself through stop() as usual.
        if ((*it)->writing()) {
            ++it;
            continue;
        }
        (*it)->stop();
        it = connections_.erase(it);
    }
}

}  // namespace autologin
