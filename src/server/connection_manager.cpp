#include "server/connection_manager.h"

#include <algorithm>
#include <exception>

#include "app/console.h"
#include "http/http_connection.h"

namespace autologin {

namespace {

using namespace std::chrono_literals;

// A client this fresh is never closed to make room: two that arrive together must not
// evict each other, and a browser needs a moment between its handshake and its request.
// Kept short, because the silent connections a page leaves behind may be that young when
// the legitimate client comes.
constexpr ConnectionManager::Clock::duration kQuietBeforeEviction = 50ms;

// Past its time limit a client is still given this long after its last step, because the
// server itself may have kept it waiting (a command waits up to 10 s for its verdict, and
// nothing else runs meanwhile). The extension ends at twice the limit whatever happens.
constexpr ConnectionManager::Clock::duration kOverdueGrace = 1s;

ConnectionManager::Clock::time_point request_due(const HttpConnection& connection,
                                                 ConnectionManager::Clock::duration limit) {
    return std::min(
        connection.accepted_at() + 2 * limit,
        std::max(connection.accepted_at() + limit, connection.quiet_since() + kOverdueGrace));
}

}  // namespace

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

void ConnectionManager::close_idle(const std::shared_ptr<HttpConnection>& connection,
                                   const char* why) {
    console_line("LOG: Idle client closed, %s\n", why);
    connection->mark_closed_idle();
    stop(connection);
}

bool ConnectionManager::evict_idle(Clock::time_point now) {
    // Only a client that has delivered nothing is a candidate: one whose request is being
    // served, waits for its verdict or whose reply is being written is never chosen.
    std::shared_ptr<HttpConnection> victim;
    for (const std::shared_ptr<HttpConnection>& connection : connections_) {
        if (!connection->awaiting_request() ||
            now - connection->quiet_since() < kQuietBeforeEviction)
            continue;
        if (victim && connection->quiet_since() >= victim->quiet_since())
            continue;
        if (!connection->has_unread_bytes())
            victim = connection;
    }
    if (!victim)
        return false;
    close_idle(victim, "the maximum number of connections reached");
    return true;
}

std::optional<ConnectionManager::Clock::time_point> ConnectionManager::close_overdue(
    Clock::time_point now, Clock::duration limit) {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point due) {
        if (!next || due < *next)
            next = due;
    };
    for (auto it = connections_.begin(); it != connections_.end();) {
        const std::shared_ptr<HttpConnection> connection = *it++;  // stop() erases it
        if (!connection->awaiting_request())
            continue;
        const Clock::time_point due = request_due(*connection, limit);
        const Clock::time_point last_chance = connection->accepted_at() + 2 * limit;
        if (now < due) {
            consider(due);
        } else if (now < last_chance && connection->has_unread_bytes()) {
            consider(std::min(now + kOverdueGrace, last_chance));  // its turn comes first
        } else {
            close_idle(connection, "no request within the time limit");
        }
    }
    return next;
}

}  // namespace autologin
