// The registry of live connections. Holding a connection here is what keeps an idle one
// alive, and its stop() is the one road by which a connection ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>

namespace autologin {

class HttpConnection;

// No lock: every call happens on the server's I/O thread, except begin_stop and stopping.
class ConnectionManager {
public:
    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Registers the connection and starts its handshake.
    void start(const std::shared_ptr<HttpConnection>& connection);

    // Logs the disconnect, forgets the connection (if it was registered) and closes it.
    void stop(const std::shared_ptr<HttpConnection>& connection);

    // Closes every connection silently. With `spare_writers`, those still writing their
    // reply are left to end by themselves once it is written. Used when the server stops.
    // Every close is tried; if any throws, the first exception is rethrown once all are done.
    void stop_all(bool spare_writers);

    std::size_t size() const { return connections_.size(); }

    using Clock = std::chrono::steady_clock;

    // Makes room for a newcomer when every place is taken: closes, with its own log line, the
    // connection that has been quiet longest among those still waiting for their request.
    // False when none may go (see the .cpp for who may).
    bool evict_idle(Clock::time_point now);

    // Closes, with its own log line, every connection that has not delivered its request
    // within `limit` of its accept (with the leeway the .cpp explains, and never later than
    // twice `limit`). Returns when the next one may fall due, if any waits.
    std::optional<Clock::time_point> close_overdue(Clock::time_point now, Clock::duration limit);

    // Called by the thread that stops the server before the stop is queued for the I/O
    // thread: from then on no connection serves a request. The I/O thread may meet reads
    // that complete before it meets the stop (Windows' completion port does not keep them
    // in order), and none of those requests may reach the parent.
    void begin_stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

private:
    void close_idle(const std::shared_ptr<HttpConnection>& connection, const char* why);

    std::set<std::shared_ptr<HttpConnection>> connections_;
    std::atomic<bool> stopping_{false};
};

}  // namespace autologin
