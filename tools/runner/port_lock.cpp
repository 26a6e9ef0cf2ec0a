#include "tools/runner/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace autologin {

void hold_port_lock() {
    static int fd = -1;  // kept open for the life of the process: closing it would let go
    if (fd >= 0) {
        return;
    }
    fd = ::open(AUTOLOGIN_PORT_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot open ") + AUTOLOGIN_PORT_LOCK_FILE);
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("cannot lock ") + AUTOLOGIN_PORT_LOCK_FILE);
        }
    }
}

}  // namespace autologin
