// The server side of TLS on one accepted TCP socket. OpenSSL reads and writes the socket
// itself (through the I/O library's non-blocking send and receive) and the I/O context only
// reports when the socket is ready. Unlike the I/O library's own TLS stream, this keeps no
// 17 KiB staging buffers and no BIO pair per connection, and copies each record once less:
// an idle connection holds little more than OpenSSL's session state, whose record buffers
// are released while nothing is pending.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string_view>
#include <utility>

namespace autologin {

class TlsStream {
public:
    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Each operation completes through the I/O context, never inside the call that starts it,
    // with operation_aborted once the socket has been closed. handler(error).
    template <typename Handler>
    void async_handshake(Handler handler) {
        run([this](std::size_t& done) { return accept_step(done); },
            [handler = std::move(handler)](const boost::system::error_code& error,
                                           std::size_t) mutable { handler(error); },
            false);
    }

    // Reads what is there, at least one byte, and hands it over as handler(error, bytes).
    // The bytes live in a chunk that every connection of this thread shares, so an idle
    // connection holds no read buffer: the handler must take what it needs before it returns.
    template <typename Handler>
    void async_read_some(Handler handler) {
        // The attempt itself waits its turn on the I/O thread and runs as a completion, so
        // the bytes are read in the same call that passes them on.
        boost::asio::defer(socket_.get_executor(), [this, handler = std::move(handler)]() mutable {
            run(
                [this](std::size_t& done) {
                    return read_step(boost::asio::buffer(read_chunk()), done);
                },
                [handler = std::move(handler)](const boost::system::error_code& error,
                                               std::size_t done) mutable {
                    handler(error, std::string_view(read_chunk().data(), done));
                },
                true);
        });
    }

    // Writes all of `buffer`. handler(error, bytes_written).
    template <typename Handler>
    void async_write(boost::asio::const_buffer buffer, Handler handler) {
        run([this, buffer](std::size_t& done) { return write_step(buffer, done); },
            std::move(handler), false);
    }

private:
    // One attempt of an OpenSSL call: SSL_ERROR_NONE when it is done, else SSL_get_error's
    // reason.
    int accept_step(std::size_t& done);
    int read_step(boost::asio::mutable_buffer buffer, std::size_t& done);
    int write_step(boost::asio::const_buffer buffer, std::size_t& done);
    boost::system::error_code failure(int reason);

    // A command request fits in one read; a longer one is handed over piece by piece, and
    // OpenSSL already holds each whole record.
    static std::array<char, 1024>& read_chunk() {
        thread_local std::array<char, 1024> chunk;
        return chunk;
    }

    // Repeats `step` whenever the socket is ready for what OpenSSL wants, until it is done
    // or fails. `from_completion`: called from a completion, so the handler may run at once.
    template <typename Step, typename Handler>
    void run(Step step, Handler handler, bool from_completion) {
        boost::system::error_code error;
        std::size_t done = 0;
        if (!socket_.is_open()) {
            // Closed by a stop: OpenSSL must not touch a descriptor number that may already
            // belong to another socket.
            error = boost::asio::error::operation_aborted;
        } else if (const int reason = step(done);
                   reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            socket_.async_wait(reason == SSL_ERROR_WANT_READ
                                   ? boost::asio::ip::tcp::socket::wait_read
                                   : boost::asio::ip::tcp::socket::wait_write,
                               [this, step = std::move(step), handler = std::move(handler)](
                                   const boost::system::error_code& wait_error) mutable {
                                   if (wait_error)
                                       handler(wait_error, 0);
                                   else
                                       run(std::move(step), std::move(handler), true);
                               });
            return;
        } else if (reason != SSL_ERROR_NONE) {
            error = failure(reason);
        }
        if (from_completion) {
            handler(error, done);
            return;
        }
        // Deferred on the I/O thread's own queue: no wake-up of the event loop is needed.
        boost::asio::defer(socket_.get_executor(), [handler = std::move(handler), error,
                                                    done]() mutable { handler(error, done); });
    }

    boost::asio::ip::tcp::socket socket_;
    SSL* ssl_;
};

}  // namespace autologin
