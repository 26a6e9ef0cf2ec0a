// The cost that the owner check adds to each accepted connection: looks up the owner of one
// loopback connection many times and prints the time per look-up.
// Usage: autologin-owner-lookup [LOOKUPS] [PORT]   (defaults: 10000, 24501)
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "server/connection_owner.h"

namespace {

// CPU time as well as wall time: on a busy machine the wall time counts other processes.
double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    const int lookups = argc > 1 ? std::atoi(argv[1]) : 10000;
    const auto port = static_cast<unsigned short>(argc > 2 ? std::atoi(argv[2]) : 24501);

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::endpoint peer;
    const tcp::socket accepted = acceptor.accept(peer);

    int ours = 0;
    const double cpu_start = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
        ours += autologin::ConnectionOwner::of(peer, accepted) == autologin::Owner::same_user;
    const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
    const double cpu = thread_cpu_us() - cpu_start;
    std::printf("%d look-ups, %d found ours: %.2f us CPU and %.2f us wall each\n", lookups, ours,
                cpu / lookups, wall.count() / lookups);
    return ours == lookups ? 0 : 1;
}
