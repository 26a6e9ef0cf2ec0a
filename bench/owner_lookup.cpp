// The cost that the owner check adds to each accepted connection: looks up the owner of one
// loopback connection many times and prints the time per look-up.
// Usage: autologin-owner-lookup [LOOKUPS] [PORT]   (defaults: 10000, 24501)
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "server/connection_owner.h"

int main(int argc, char** argv) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    const int lookups = argc > 1 ? std::atoi(argv[1]) : 10000;
    const auto port = static_cast<unsigned short>(argc > 2 ? std::atoi(argv[2]) : 24501);

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    const tcp::socket accepted = acceptor.accept();

    int ours = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
        ours += autologin::ConnectionOwner::of(accepted) == autologin::Owner::same_user;
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("%d look-ups, %d found ours: %.2f us each (%.1f ms in all)\n", lookups, ours,
                spent.count() / lookups, spent.count() / 1000);
    return ours == lookups ? 0 : 1;
}
