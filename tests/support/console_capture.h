// The program's console output, captured in-process through a pipe and read line by line
// with a deadline, for tests that run the server in their own process.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/runner/line_reader.h"

namespace autologin {

class ConsoleCapture {
public:
    ConsoleCapture();  // throws std::runtime_error when no pipe can be made
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::optional<std::string> next_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Skips lines up to the first that starts with `prefix`.
    std::optional<std::string> next_line_starting(const std::string& prefix);

private:
    int read_fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::FILE* previous_ = nullptr;
    LineReader lines_;
};

}  // namespace autologin
