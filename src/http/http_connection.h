// One client of the local server: TLS handshake, one request, one reply, close.
#pragma once

#include <chrono>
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
    using Clock = std::chrono::steady_clock;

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

    // Until a complete (or malformed) request has been read: nothing of this client is being
    // served yet, so the registry may close it to make room or when it is overdue.
    bool awaiting_request() const { return awaiting_request_; }
    Clock::time_point accepted_at() const { return accepted_at_; }
    // The last time the client moved towards its request: accept, handshake done, bytes read.
    Clock::time_point quiet_since() const { return quiet_since_; }
    // Bytes that arrived while the I/O thread was busy elsewhere and wait to be read: such a
    // client is not silent, it has not had its turn yet.
    bool has_unread_bytes();
    // Set by the registry when it closes a client that delivered no request and logs why
    // itself: the aborted handshake then adds no line of its own.
    void mark_closed_idle() { closed_idle_ = true; }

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
    Clock::time_point accepted_at_;
    Clock::time_point quiet_since_;
    bool writing_ = false;
    bool awaiting_request_ = true;
    bool closed_idle_ = false;
};

}  // namespace autologin
