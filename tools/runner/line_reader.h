// Lines from a pipe, each read with a deadline: tests wait for output, never for a fixed time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace autologin {

class LineReader {
public:
    // Reads from `fd`, which stays the caller's to close; -1 reads as an input already ended.
    explicit LineReader(int fd = -1) : fd_(fd), ended_(fd < 0) {}

    // The next line without its '\n' (a last line without one counts too); nullopt when none
    // is complete within `timeout` or the input has ended. Throws std::runtime_error when
    // the pipe cannot be polled.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    bool ended() const { return ended_; }

private:
    std::optional<std::string> take_line();

    int fd_;
    bool ended_;
    std::string pending_;  // received but not yet returned as a line
};

}  // namespace autologin
