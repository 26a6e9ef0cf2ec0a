// The one timer that closes clients which have not delivered their request in time. It is
// armed only while some client waits for its request, for the earliest moment one may fall
// due, so an idle server never wakes and a connection carries no timer of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "server/connection_manager.h"

namespace autologin {

// Runs on the server's I/O thread only, like the registry it watches.
class RequestTimer {
public:
    RequestTimer(boost::asio::io_context& io_context, ConnectionManager& connections,
                 std::chrono::milliseconds limit);
    RequestTimer(const RequestTimer&) = delete;
    RequestTimer& operator=(const RequestTimer&) = delete;

    // A client was admitted now. Its time runs out after every deadline already watched, so
    // a timer that is armed already stays as it is.
    void watch();

    void cancel();

private:
    void arm(ConnectionManager::Clock::time_point when);
    void check();

    boost::asio::steady_timer timer_;
    ConnectionManager& connections_;
    std::chrono::milliseconds limit_;
    bool armed_ = false;
};

}  // namespace autologin
