#include "support/port_holder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace autologin {

namespace {

// A listener on the IPv4 wildcard address, as the program's own would be. Address reuse
// lets it bind past connections of earlier cycles still in TIME_WAIT; while it listens,
// the program's bind of the same port fails all the same.
int listen_on(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

PortHolder::PortHolder(const std::vector<int>& ports) {
    for (const int port : ports) {
        const int fd = listen_on(port);
        if (fd < 0) {
            const std::string why = std::strerror(errno);
            for (const int held : fds_)
                close(held);
            throw std::runtime_error("cannot hold port " + std::to_string(port) + ": " + why);
        }
        fds_.push_back(fd);
    }
}

PortHolder::~PortHolder() {
    for (const int fd : fds_)
        close(fd);
}

bool ports_free(const std::vector<int>& ports, std::string& busy) {
    try {
        PortHolder probe(ports);
        return true;
    } catch (const std::exception& e) {
        busy = e.what();
        return false;
    }
}

}  // namespace autologin
