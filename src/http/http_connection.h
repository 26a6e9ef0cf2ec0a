// One client of the local server: TLS handshake, one request, one reply, close.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app/parent_channel.h"
#include "http/rate_limiter.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/tls_stream.h"

namespace autologin {

class ConnectionManager;
class RequestHandler;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // `socket`: the accepted client.
    HttpConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& ssl_context,
                   ConnectionManager& manager, RequestHandler& request_handler,
                   RateLimiter& rate_limiter, CommandCallback command_callback);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // The TCP socket under the TLS stream.
    boost::asio::ip::tcp::socket& socket() { return stream_.socket(); }

    // Begins the server side of the TLS handshake.
    void start();

    // Closes the socket; pending operations complete with operation_aborted.
    void stop();

    // True from the start of the reply's write until its completion.
    bool writing() const { return writing_; }

private:
    // Wraps a completion handler: if it throws, this connection ends first, so that it gives
    // back its place in the registry; the exception then goes on to be reported.
    template <typename... Args>
    auto guarded(void (HttpConnection::*handler)(Args...));
    void end_after_failure() noexcept;

    void handle_handshake(const boost::system::error_code& error);
    void read_more();
    void handle_read(const boost::system::error_code& error, std::string_view bytes);
    void serve_request();
    void write_reply();
    void handle_write(const boost::system::error_code& error, std::size_t bytes_transferred);

    TlsStream stream_;
    ConnectionManager& manager_;
    RequestHandler& request_handler_;
    RateLimiter& rate_limiter_;
    CommandCallback command_callback_;
    Request request_;
    RequestParser parser_;
    Reply reply_;
    std::string wire_;  // the reply's bytes while they are written
    bool writing_ = false;
};

}  // namespace autologin
