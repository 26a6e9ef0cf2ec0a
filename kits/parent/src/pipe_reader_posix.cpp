#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "autologin/parent/pipe_reader.h"

namespace autologin::parent {

bool PipeReader::read_some(std::chrono::milliseconds timeout) {
    pollfd readable{pipe_, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (ready <= 0) {
        return false;
    }
    char bytes[4096];
    const ssize_t size = read(pipe_, bytes, sizeof bytes);
    if (size > 0) {
        buffer_.append(bytes, static_cast<std::size_t>(size));
    } else if (size == 0 || errno != EINTR) {
        ended_ = true;
    }
    return size > 0 || ended_;
}

}  // namespace autologin::parent
