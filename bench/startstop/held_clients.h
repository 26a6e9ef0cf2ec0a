// Clients that put the running program into a given state and stay there: connected with
// no ClientHello, halfway through a ClientHello, halfway through a request, or waiting for
// the answer to a command. Every step is bounded; a step that does not complete fails.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>
#include <vector>

namespace autologin {

class HeldClients {
public:
    HeldClients(int port, const std::string& host_name);

    bool open_silent();                                 // TCP only, nothing sent
    bool open_partial_hello(const std::string& hello);  // the first half of a ClientHello
    // TLS 1.2, whose handshake ends with the server's own Finished: once the client has it,
    // the server's handshake is over and the connection is reading. Then half the request.
    bool open_half_request(const std::string& request);
    // A turned-away client: connected, then closed by the server before any byte.
    bool open_rejected();
    // One request and its whole reply; "" when that does not complete in time.
    std::string exchange(const std::string& request);
    // The whole request over TLS; the reply is collected by command_reply().
    bool send_command(const std::string& request);
    std::string command_reply();

    void close_all();

private:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    bool connect(Stream& stream);
    bool handshake(Stream& stream);
    bool run_until(const bool& done);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::endpoint server_;
    std::string host_name_;
    boost::asio::ssl::context tls12_;
    boost::asio::ssl::context tls13_;
    std::vector<std::unique_ptr<Stream>> held_;
    std::unique_ptr<Stream> command_;
    std::string reply_;
    std::array<char, 4096> buffer_{};
    bool reply_done_ = false;
};

}  // namespace autologin
