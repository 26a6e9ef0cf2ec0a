// Which user owns the client's end of an accepted loopback connection, so that on a machine
// shared by several people each user's program serves only that user's browser.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace autologin {

enum class Owner {
    same_user,     // the client runs under our account
    another_user,  // the system says so, or refuses to tell us about the client's process
    unknown,       // no owner found: the connection is gone, or the system gives no answer
};

class ConnectionOwner {
public:
    // The owner of `client`, whose connection was accepted as `accepted` (the accept gave
    // its address already). Never throws: a socket that has already gone gives unknown.
    static Owner of(const boost::asio::ip::tcp::endpoint& client,
                    const boost::asio::ip::tcp::socket& accepted);
    // The owner of the socket at `client` that is connected to `server` (IPv4 only).
    static Owner of(const boost::asio::ip::tcp::endpoint& client,
                    const boost::asio::ip::tcp::endpoint& server);
};

}  // namespace autologin
