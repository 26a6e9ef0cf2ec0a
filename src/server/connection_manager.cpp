#include "server/connection_manager.h"

#include <exception>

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

void ConnectionManager::stop_all(bool spare_writers) {
    std::exception_ptr first_failure;
    for (auto it = connections_.begin(); it != connections_.end();) {
        // A reply already on its way is finished first, so the client never gets half of
        // it; the connection then stops itself through stop() as usual.
        if (spare_writers && (*it)->writing()) {
            ++it;
            continue;
        }
        const std::shared_ptr<HttpConnection> connection = *it;
        it = connections_.erase(it);
        try {
            connection->stop();
        } catch (...) {
            // One close that fails must not leave the others open: the server could then
            // never finish stopping.
            if (!first_failure)
                first_failure = std::current_exception();
        }
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
}

}  // namespace autologin
