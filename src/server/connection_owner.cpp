#include "server/connection_owner.h"

namespace autologin {

Owner ConnectionOwner::of(const boost::asio::ip::tcp::endpoint& client,
                          const boost::asio::ip::tcp::socket& accepted) {
    boost::system::error_code error;
    // The address the client called: the server listens on every address.
    const auto server = accepted.local_endpoint(error);
    if (error)
        return Owner::unknown;
    return of(client, server);
}

#if !defined(__linux__) && !defined(_WIN32)
// No look-up written for this platform (macOS among them): every client is served as before.
Owner ConnectionOwner::of(const boost::asio::ip::tcp::endpoint&,
                          const boost::asio::ip::tcp::endpoint&) {
    return Owner::unknown;
}
#endif

}  // namespace autologin
