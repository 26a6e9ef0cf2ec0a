#include "support/console_capture.h"

#include <unistd.h>

#include <stdexcept>

#include "app/console.h"

namespace autologin {

ConsoleCapture::ConsoleCapture() {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    lines_ = LineReader(read_fd_);
    stream_ = fdopen(fds[1], "w");
    previous_ = redirect_console(stream_);
}

ConsoleCapture::~ConsoleCapture() {
    redirect_console(previous_);
    std::fclose(stream_);
    close(read_fd_);
}

std::optional<std::string> ConsoleCapture::next_line(std::chrono::milliseconds timeout) {
    return lines_.read_line(timeout);
}

std::optional<std::string> ConsoleCapture::next_line_starting(const std::string& prefix) {
    std::optional<std::string> line;
    while ((line = next_line()) && line->rfind(prefix, 0) != 0) {
    }
    return line;
}

}  // namespace autologin
