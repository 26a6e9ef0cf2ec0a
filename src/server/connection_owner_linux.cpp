// The kernel's socket diagnostics name a socket's owner. Asked for exactly one connection's
// addresses and ports, they answer in one round trip, where reading /proc/net/tcp would walk
// every socket of the machine.
#ifdef __linux__

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "server/connection_owner.h"

namespace autologin {

namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 diag;
};

// The netlink socket, opened when the program starts and kept: opening one per connection
// would cost about as much as the look-up itself, and would fail once clients have taken
// every descriptor, and the check with it.
class DiagSocket {
public:
    DiagSocket() : fd_(open()) {}
    ~DiagSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    // Sends `request` and copies the kernel's answer into `answer`; its size, or -1.
    ssize_t ask(Request& request, char (&answer)[1024]) {
        const std::lock_guard lock(mutex_);
        if (fd_ < 0)
            fd_ = open();
        request.header.nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (fd_ < 0 || ::sendto(fd_, &request, sizeof(request), 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0)
            return -1;
        // The kernel answers while it takes the request, so the answer is there already:
        // never wait for one. One left over from an earlier call is skipped by its number.
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        ssize_t size = 0;
        do {
            size = ::recv(fd_, answer, sizeof(answer), MSG_DONTWAIT);
        } while (size >= static_cast<ssize_t>(sizeof(nlmsghdr)) &&
                 header->nlmsg_seq != request.header.nlmsg_seq);
        return size;
    }

private:
    static int open() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

    std::mutex mutex_;  // the program asks from its I/O thread only; tests may ask from several
    int fd_;
    unsigned sequence_ = 0;
};

DiagSocket diag_socket;

Request request_for(const boost::asio::ip::tcp::endpoint& client,
                    const boost::asio::ip::tcp::endpoint& server) {
    Request request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no dump
    request.diag.sdiag_family = AF_INET;
    request.diag.sdiag_protocol = IPPROTO_TCP;
    request.diag.idiag_states = ~0u;
    // The source is the client's end: that is the socket whose owner we want.
    request.diag.id.idiag_sport = htons(client.port());
    request.diag.id.idiag_dport = htons(server.port());
    request.diag.id.idiag_src[0] = htonl(client.address().to_v4().to_uint());
    request.diag.id.idiag_dst[0] = htonl(server.address().to_v4().to_uint());
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

}  // namespace

Owner ConnectionOwner::of(const boost::asio::ip::tcp::endpoint& client,
                          const boost::asio::ip::tcp::endpoint& server) {
    if (!client.address().is_v4() || !server.address().is_v4())
        return Owner::unknown;
    Request request = request_for(client, server);
    alignas(nlmsghdr) char answer[1024];
    const ssize_t size = diag_socket.ask(request, answer);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // An error message (the socket is gone) or anything unexpected tells no owner.
    if (size < 0 || !NLMSG_OK(header, static_cast<unsigned>(size)) ||
        header->nlmsg_seq != request.header.nlmsg_seq ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return Owner::unknown;
    inet_diag_msg found;
    std::memcpy(&found, NLMSG_DATA(header), sizeof(found));
    // A socket in TIME_WAIT has no owner any more (the kernel reports uid 0); a listener on
    // the client's port is not the client.
    if (found.id.idiag_sport != request.diag.id.idiag_sport ||
        found.id.idiag_dport != request.diag.id.idiag_dport || found.idiag_state == TCP_LISTEN ||
        found.idiag_state == TCP_TIME_WAIT)
        return Owner::unknown;
    return found.idiag_uid == ::geteuid() ? Owner::same_user : Owner::another_user;
}

}  // namespace autologin

#endif
