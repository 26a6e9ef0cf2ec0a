#include "server/request_timer.h"

namespace autologin {

RequestTimer::RequestTimer(boost::asio::io_context& io_context, ConnectionManager& connections,
                           std::chrono::milliseconds limit)
    : timer_(io_context), connections_(connections), limit_(limit) {}

void RequestTimer::watch() {
    if (!armed_)
        arm(ConnectionManager::Clock::now() + limit_);
}

void RequestTimer::cancel() {
    timer_.cancel();
    armed_ = false;
}

void RequestTimer::arm(ConnectionManager::Clock::time_point when) {
    timer_.expires_at(when);
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            check();
    });
    armed_ = true;
}

void RequestTimer::check() {
    // Disarmed first: if a close throws, the next admission arms the timer again.
    armed_ = false;
    if (connections_.stopping())
        return;
    if (const auto next = connections_.close_overdue(ConnectionManager::Clock::now(), limit_))
        arm(*next);
}

}  // namespace autologin
