#include "autologin/parent/pipe_reader.h"

#include <algorithm>

namespace autologin::parent {

std::optional<std::string> PipeReader::read_line(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = buffer_.take(ended_)) {
            return line;
        }
        if (ended_) {
            return std::nullopt;
        }
        const auto left =
            std::max(std::chrono::milliseconds(0),
                     std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!read_some(left) && Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
}

}  // namespace autologin::parent
