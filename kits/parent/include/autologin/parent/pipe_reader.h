// Lines from the read end of a pipe, each read with a deadline, so that a parent never
// blocks for good on a program that has hung.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "autologin/parent/line_buffer.h"

namespace autologin::parent {

#ifdef _WIN32
using PipeHandle = void*;  // a HANDLE, without pulling <windows.h> into every user
#else
using PipeHandle = int;
#endif
inline const PipeHandle kNoPipe = PipeHandle(-1);

class PipeReader {
public:
    // Reads from `pipe`, which stays the caller's to close; kNoPipe reads as ended input.
    explicit PipeReader(PipeHandle pipe = kNoPipe) : pipe_(pipe), ended_(pipe == kNoPipe) {}

    // The next line without its '\n' (a last line without one counts too); nullopt when none
    // is complete within `timeout` or the input has ended. Throws std::runtime_error when
    // the pipe cannot be waited on.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    bool ended() const { return ended_; }

private:
    // Waits up to `timeout` for bytes and appends them, or marks the end of the input;
    // false when neither happened.
    bool read_some(std::chrono::milliseconds timeout);

    PipeHandle pipe_;
    bool ended_;
    LineBuffer buffer_;
};

}  // namespace autologin::parent
