// The local HTTPS endpoint: opens the first free port of its list on its own I/O thread,
// admits only 127.0.0.1 and a bounded number of connections, and stops in order.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/parent_channel.h"
#include "command/request_handler.h"
#include "config.h"
#include "http/http_connection.h"
#include "http/rate_limiter.h"
#include "server/connection_manager.h"
#include "server/credentials.h"
#include "server/request_timer.h"

namespace autologin {

class Server {
public:
    // Builds the TLS context from the compiled-in credentials; throws if they are unusable.
    // `request_limit`: how long a client has from its accept to deliver its request (the
    // program always uses the built-in bound; in-process tests pass a short one).
    explicit Server(CommandCallback callback,
                    std::chrono::milliseconds request_limit = std::chrono::milliseconds{
                        kRequestTimeoutMs});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Closes the port, stops every connection, waits for the I/O thread (and so for a
    // command waiting on the parent) and logs the stop.
    virtual ~Server();

    // Launches the I/O thread, which tries `ports` in order. Returns at once. Call once.
    void start(const std::vector<int>& ports);

private:
    static void thread_main(void* server);
    void run();
    bool open(int port);
    bool try_open(int port);
    void run_io_context();
    void start_accept();
    void handle_accept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void pause_accept();
    bool admit(const std::shared_ptr<HttpConnection>& connection,
               const boost::asio::ip::tcp::endpoint& peer);
    void stop_listening();
    void await_replies();

    std::vector<int> ports_;
    int port_ = 0;
    CommandCallback callback_;
    boost::asio::io_context io_context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_pause_;  // the wait before an accept that failed is retried
    // Held by the handler of the pending accept or pause: while a copy lives, the accept
    // loop is armed. A flag set by the handlers would not do, because the I/O library
    // drops a handler whose operation fails inside it (memory for the accepted socket).
    std::shared_ptr<char> accept_token_ = std::make_shared<char>();
    bool accept_armed() const { return accept_token_.use_count() > 1; }
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        lost_work_;  // one for each operation the I/O library forgot it had pending
    boost::asio::steady_timer reply_grace_;  // a stop's wait for replies being written
    std::chrono::steady_clock::time_point reply_grace_end_;
    boost::asio::ssl::context ssl_context_;
    std::unique_ptr<std::thread> thread_;
    ConnectionManager connections_;
    RequestTimer request_timer_;
    // The pending accept fills this; the connection object is built only once a client has
    // come, so an idle server holds no TLS stream in reserve.
    boost::asio::ip::tcp::endpoint peer_;
    RequestHandler request_handler_;
    RateLimiter rate_limiter_;
    Credentials credentials_;
    std::size_t max_connections_ = 10;
};

}  // namespace autologin
