#include "http/http_connection.h"

#include <boost/system/system_error.hpp>

#include "app/console.h"
#include "command/command_dispatch.h"
#include "command/request_handler.h"
#include "server/connection_manager.h"

namespace autologin {

namespace asio = boost::asio;
using boost::system::error_code;

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, asio::ssl::context& ssl_context,
                               ConnectionManager& manager, RequestHandler& request_handler,
                               RateLimiter& rate_limiter, CommandCallback command_callback)
    : stream_(std::move(socket), ssl_context),
      manager_(manager),
      request_handler_(request_handler),
      rate_limiter_(rate_limiter),
      command_callback_(command_callback),
      accepted_at_(Clock::now()),
      quiet_since_(accepted_at_) {}

template <typename... Args>
auto HttpConnection::guarded(void (HttpConnection::*handler)(Args...)) {
    return [self = shared_from_this(), handler](Args... args) {
        try {
            (self.get()->*handler)(args...);
        } catch (...) {
            self->end_after_failure();
            throw;
        }
    };
}

void HttpConnection::end_after_failure() noexcept {
    if (!socket().is_open())
        return;  // already stopped (a close that threw leaves the socket closed)
    try {
        manager_.stop(shared_from_this());
    } catch (...) {
        // The first failure is the one worth reporting.
    }
}

void HttpConnection::start() {
    try {
        stream_.async_handshake(guarded(&HttpConnection::handle_handshake));
    } catch (...) {
        // Nothing is pending: without this the registry would keep the connection forever.
        end_after_failure();
        throw;
    }
}

bool HttpConnection::has_unread_bytes() {
    error_code error;
    return socket().available(error) > 0 && !error;
}

void HttpConnection::stop() {
    error_code error;
    socket().close(error);
    if (error)
        throw boost::system::system_error(error, "close");
}

void HttpConnection::handle_handshake(const error_code& error) {
    if (!error && !socket().is_open())
        return;  // the server stopped as the handshake ended
    if (error == asio::error::operation_aborted && closed_idle_)
        return;
    if (error) {
        // Also reached when the server stops during a handshake: the client learns nothing
        // either way, and the parent sees why the connection went.
        console_line("SSL handshake failed\n");
        manager_.stop(shared_from_this());
        return;
    }
    quiet_since_ = Clock::now();
    read_more();
}

void HttpConnection::read_more() {
    // The parser keeps its state and copies what it keeps, so the bytes of each read need
    // not outlive it.
    stream_.async_read_some(guarded(&HttpConnection::handle_read));
}

void HttpConnection::handle_read(const error_code& error, std::string_view bytes) {
    // Whoever closed the socket has stopped us, even when the bytes were read just before:
    // a request read as the server stops must not reach the parent. Once the stop is asked
    // for, the stop itself closes this connection.
    if (error == asio::error::operation_aborted || !socket().is_open() || manager_.stopping())
        return;
    if (error) {
        manager_.stop(shared_from_this());
        return;
    }
    quiet_since_ = Clock::now();
    const auto [result, unused] =
        parser_.parse(request_, bytes.data(), bytes.data() + bytes.size());
    awaiting_request_ = result == ParseResult::indeterminate;
    switch (result) {
        case ParseResult::indeterminate:
            read_more();
            return;
        case ParseResult::bad:
            // Not logged as an answer: the request never got that far.
            reply_ = Reply::stock_reply(400);
            write_reply();
            return;
        case ParseResult::good:
            serve_request();
            return;
    }
}

void HttpConnection::serve_request() {
    if (!rate_limiter_.allow()) {
        reply_ = Reply::stock_reply(429);
    } else {
        const ParameterMap parameters = request_handler_.handle_request(request_, reply_);
        if (reply_.status != 400)
            dispatch_command(command_callback_, parameters, reply_);
    }
    console_line("LOG: Answer sent: %s\n", reply_.content.c_str());
    write_reply();
}

void HttpConnection::write_reply() {
    writing_ = true;
    // The TLS layer turns a gather list into several records and sends; a reply of a few
    // hundred bytes copied once goes out as one record in one send.
    for (const asio::const_buffer& piece : reply_.to_buffers()) {
        wire_.append(static_cast<const char*>(piece.data()), piece.size());
    }
    stream_.async_write(asio::buffer(wire_), guarded(&HttpConnection::handle_write));
}

void HttpConnection::handle_write(const error_code& error, std::size_t) {
    writing_ = false;
    if (error == asio::error::operation_aborted)
        return;
    if (!error) {
        // No TLS close-notify: the reply is complete, a TCP shutdown ends the exchange.
        error_code ignored;
        socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    manager_.stop(shared_from_this());
}

}  // namespace autologin
