#include "tools/runner/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace autologin {

std::optional<std::string> LineReader::take_line() {
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos && !(ended_ && !pending_.empty())) {
        return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end == std::string::npos ? end : end + 1);
    return line;
}

std::optional<std::string> LineReader::read_line(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = take_line()) {
            return line;
        }
        if (ended_) {
            return std::nullopt;
        }
        const auto left =
            std::max(std::chrono::milliseconds(0),
                     std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        pollfd readable{fd_, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (ready == 0 && Clock::now() >= deadline) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t size = read(fd_, buffer, sizeof buffer);
        if (size > 0) {
            pending_.append(buffer, static_cast<std::size_t>(size));
        } else if (size == 0 || errno != EINTR) {
            ended_ = true;
        }
    }
}

}  // namespace autologin
