// What the in-process server tests share: the server's console output line by line, signed
// commands and idle clients.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/runner/line_reader.h"

namespace autologin {

// Console output captured through a pipe, read line by line with a deadline.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::optional<std::string> next_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int read_fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::FILE* previous_ = nullptr;
    LineReader lines_;
};

// The next line that starts with `prefix`, skipping the others; nullopt if none comes.
std::optional<std::string> line_starting(ConsoleCapture& console, const std::string& prefix);

// A well-formed command request with a valid signature.
std::string signed_request(const std::string& auth);

// A plain TCP connection to the server, left idle; closed by the caller.
int idle_client(int port);

}  // namespace autologin
