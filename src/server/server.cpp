#include "server/server.h"

#include <chrono>
#include <exception>

#include "app/console.h"
#include "config.h"
#include "server/connection_owner.h"
#include "server/tls_context.h"

namespace autologin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Long enough that the I/O thread sleeps, short enough that a client that comes once
// descriptors are free again hardly notices.
constexpr std::chrono::milliseconds kAcceptPause{100};

// How long a stop waits for replies still being written, and how often it looks: a reply
// that the client does not read would otherwise hold the stop for as long as the client
// likes. A reply already handed to the kernel is delivered by the close all the same.
constexpr std::chrono::milliseconds kReplyGrace{250};
constexpr std::chrono::milliseconds kReplyCheck{5};

// Out of descriptors or memory: retrying at once fails the same way, so the accept loop
// would spin on the I/O thread until some client leaves.
bool retry_cannot_cure(const error_code& error) {
    namespace errc = boost::system::errc;
    return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
           error == errc::no_buffer_space || error == errc::not_enough_memory;
}

}  // namespace

Server::Server(CommandCallback callback, std::chrono::milliseconds request_limit)
    : callback_(callback),
      acceptor_(io_context_),
      accept_pause_(io_context_),
      reply_grace_(io_context_),
      ssl_context_(make_tls_context()),
      request_timer_(io_context_, connections_, request_limit),
      rate_limiter_(1000, 3) {
    configure_tls_context(ssl_context_, credentials_);
}

Server::~Server() {
    if (!thread_)
        return;
    // The acceptor and the registry belong to the I/O thread, so the stop runs there. Posted
    // before the thread may even have opened its port, it still runs first once the
    // context does, so a stop always wins.
    connections_.begin_stop();
    asio::post(io_context_, [this] { stop_listening(); });
    thread_->join();
    thread_.reset();
    console_line("LOG: Local web server stopped on port %d\n", port_);
}

void Server::start(const std::vector<int>& ports) {
    ports_ = ports;
    thread_ = std::make_unique<std::thread>(&Server::thread_main, this);
}

void Server::thread_main(void* server) {
    static_cast<Server*>(server)->run();
}

void Server::run() {
    port_ = ports_.front();
    bool listening = false;
    for (int port : ports_) {
        if (open(port)) {
            port_ = port;
            listening = true;
            break;
        }
    }
    if (!listening) {
        console_line("LOG: Can't start local web server on ports %d, %d, %d\n", ports_.at(0),
                     ports_.at(1), ports_.at(2));
        return;
    }
    console_line("LOG: Local web server started on port %d\n", port_);
    run_io_context();
}

bool Server::open(int port) {
    try {
        return try_open(port);
    } catch (const std::exception&) {
        return false;  // out of memory: the next port is tried like after any failure
    }
}

bool Server::try_open(int port) {
    error_code ignored;
    acceptor_.close(ignored);  // a failed attempt may have left it open

    error_code error;
    tcp::resolver resolver(io_context_);
    const auto endpoints = resolver.resolve(kListenAddress, std::to_string(port), error);
    if (error || endpoints.empty())
        return false;
    const tcp::endpoint endpoint = *endpoints.begin();
    acceptor_.open(endpoint.protocol(), error);
#ifdef _WIN32
    // On Windows SO_REUSEADDR lets a socket bind a port that another socket is using, so a
    // busy port would not make us fall back to the next one, and another program could take
    // ours. An exclusive bind refuses both. (Wine applies the Linux rules here, so tests run
    // under Wine cannot show the difference.)
    using exclusive_address_use =
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error)
        acceptor_.set_option(exclusive_address_use(true), error);
#else
    // A restarted program may bind again while connections of its predecessor linger.
    if (!error)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    return !error;
}

void Server::run_io_context() {
    // A handler that throws must not end the thread silently and leave clients hanging:
    // report it, make sure an accept (or the pause before one) is still pending, and go on
    // serving. The first accept is started here too, so its failure is handled the same way.
    for (;;) {
        try {
            if (!accept_armed())
                start_accept();
            io_context_.run();
            if (!acceptor_.is_open())
                return;  // stopped, and every connection has ended
            // Out of work while still listening: a failure inside the I/O library (memory for
            // an accepted socket) counted an operation as finished twice. Make up for it.
            lost_work_.push_back(asio::make_work_guard(io_context_));
            io_context_.restart();
        } catch (const std::exception& e) {
            console_line("LOG: Error in the local web server: %s\n", e.what());
        }
        if (!accept_armed() && acceptor_.is_open()) {
            // Neither an accept nor the timer for a later one could be queued: memory is
            // short everywhere, so wait a little instead of spinning.
            std::this_thread::sleep_for(kAcceptPause);
        }
    }
}

void Server::start_accept() {
    if (!acceptor_.is_open())
        return;  // the server is stopping
    try {
        // The accept also yields the peer's address, so no separate call asks for it.
        acceptor_.async_accept(
            io_context_, peer_,
            [this, armed = accept_token_](const error_code& error, tcp::socket socket) {
                handle_accept(error, std::move(socket));
            });
    } catch (...) {
        // Out of memory, most likely: the accept loop must outlive it. The error itself is
        // reported by the run loop.
        pause_accept();
        throw;
    }
}

void Server::handle_accept(const error_code& error, tcp::socket socket) {
    if (!acceptor_.is_open())
        return;  // the server is stopping
    // Copied first: the next accept may complete at once and fill `peer_` again.
    const tcp::endpoint peer = peer_;
    if (error && retry_cannot_cure(error)) {
        pause_accept();
        return;
    }
    // The next accept is posted first, so nothing that happens to this client (a connection
    // object that cannot be built, a close that throws) can end the accept loop.
    start_accept();
    if (error)
        return;
    const auto connection = std::make_shared<HttpConnection>(
        std::move(socket), ssl_context_, connections_, request_handler_, rate_limiter_, callback_);
    if (!admit(connection, peer))
        return;
    console_line("LOG: Client connected to local web server on port %d\n", port_);
    // Watched first, so that even a connection whose start fails is closed in time.
    request_timer_.watch();
    connections_.start(connection);
}

bool Server::admit(const std::shared_ptr<HttpConnection>& connection, const tcp::endpoint& peer) {
    if (peer.address() != asio::ip::make_address_v4("127.0.0.1")) {
        console_line("LOG: Client rejected, remote host not 127.0.0.1\n");
        connections_.stop(connection);
        return false;
    }
    // Refused before any TLS, so the client's page moves on to its own user's program.
    if (kSameUserOnly && ConnectionOwner::of(peer, connection->socket()) == Owner::another_user) {
        console_line("LOG: Client rejected, connection of another user\n");
        connections_.stop(connection);
        return false;
    }
    // A client that has sent nothing gives way to one that needs its place.
    if (connections_.size() > max_connections_ &&
        !connections_.evict_idle(ConnectionManager::Clock::now())) {
        console_line("LOG: Client rejected, the maximum number of connections exceeded\n");
        connections_.stop(connection);
        return false;
    }
    return true;
}

void Server::pause_accept() {
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait([this, armed = accept_token_](const error_code& error) {
        if (!error)
            start_accept();
    });
}

void Server::stop_listening() {
    error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    request_timer_.cancel();
    lost_work_.clear();
    reply_grace_end_ = std::chrono::steady_clock::now() + kReplyGrace;
    std::exception_ptr failure;
    try {
        connections_.stop_all(true);
    } catch (...) {
        failure = std::current_exception();
    }
    await_replies();
    if (failure)
        std::rethrow_exception(failure);
}

void Server::await_replies() {
    if (connections_.size() == 0)
        return;
    if (std::chrono::steady_clock::now() >= reply_grace_end_) {
        connections_.stop_all(false);
        return;
    }
    reply_grace_.expires_after(kReplyCheck);
    reply_grace_.async_wait([this](const error_code&) { await_replies(); });
}

}  // namespace autologin
