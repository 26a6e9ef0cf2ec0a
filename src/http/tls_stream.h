// The server side of TLS on one accepted TCP socket. OpenSSL reads and writes the socket
// itself (through SocketBio) and the I/O context only reports when the socket is ready.
// Unlike the I/O library's own TLS stream, this keeps no 17 KiB staging buffers and no BIO
// pair per connection, and copies each record once less: an idle connection holds little
// more than OpenSSL's session state, whose record buffers are released while nothing is
// pending.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/socket_bio.h"

namespace autologin {

class TlsStream {
public:
    // Control records (KeyUpdates, renegotiation requests, warning alerts) a peer may send
    // in a row without application data; more end the connection. Clients and TLS test
    // suites send up to 32 KeyUpdates in a row and expect the server to go on.
    static constexpr int kMaxControlRecords = 32;

    // Throws std::bad_alloc when OpenSSL cannot set up the session.
    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Each operation completes through the I/O context, never inside the call that starts it,
    // with operation_aborted once the socket has been closed. Handlers must be copyable.
    // The call itself throws only when the attempt cannot be queued (out of memory).

    // handler(error).
    template <typename Handler>
    void async_handshake(Handler handler) {
        start([this](std::size_t&) { return accept_step(); },
              [handler](const boost::system::error_code& error, std::size_t) mutable {
                  handler(error);
              });
    }

    // Reads what is there, at least one byte, and hands it over as handler(error, bytes).
    // The bytes live in a chunk that every connection of this thread shares, so an idle
    // connection holds no read buffer: the handler must take what it needs before it returns.
    template <typename Handler>
    void async_read_some(Handler handler) {
        start([this](
                  std::size_t& done) { return read_step(boost::asio::buffer(read_chunk()), done); },
              [handler](const boost::system::error_code& error, std::size_t done) mutable {
                  handler(error, std::string_view(read_chunk().data(), done));
              });
    }

    // Writes all of `buffer`. handler(error, bytes_written).
    template <typename Handler>
    void async_write(boost::asio::const_buffer buffer, Handler handler) {
        start([this, buffer](std::size_t& done) { return write_step(buffer, done); }, handler);
    }

private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    // One attempt of an OpenSSL call: SSL_ERROR_NONE when it is done, else SSL_get_error's
    // reason.
    void begin_step();
    int accept_step();
    int read_step(boost::asio::mutable_buffer buffer, std::size_t& done);
    int write_step(boost::asio::const_buffer buffer, std::size_t& done);
    int finish_step(int result);
    boost::system::error_code failure(int reason);
    static void count_record(int write_p, int version, int content_type, const void* buf,
                             std::size_t len, SSL* ssl, void* arg);

    // A command request fits in one read; a longer one is handed over piece by piece, and
    // OpenSSL already holds each whole record.
    static std::array<char, 1024>& read_chunk() {
        thread_local std::array<char, 1024> chunk;
        return chunk;
    }

    // Every attempt runs as a completion of its own on the I/O thread, so there is one way
    // to call a handler (at once, in the same call as the attempt: the read chunk is still
    // this connection's) and nothing is ever called inside the call that starts it.
    template <typename Step, typename Handler>
    void start(Step step, Handler handler) {
        boost::asio::defer(socket_.get_executor(),
                           [this, step, handler]() mutable { run(step, handler); });
    }

    // Repeats `step` whenever the socket is ready for what OpenSSL wants, until it is done
    // or fails.
    template <typename Step, typename Handler>
    void run(Step& step, Handler& handler) {
        std::size_t done = 0;
        // Closed by a stop: OpenSSL must not touch a descriptor number that may already
        // belong to another socket.
        const int reason = socket_.is_open() ? step(done) : kClosed;
        if (reason == SSL_ERROR_NONE || reason == kClosed) {
            handler(reason == kClosed ? boost::asio::error::operation_aborted
                                      : boost::system::error_code(),
                    done);
            return;
        }
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            handler(failure(reason), done);
            return;
        }
        // The step and the handler are copied, not moved, into what waits: if queueing it
        // fails, the handler is still here to end the operation, so that its connection
        // learns of it and stops instead of waiting for nothing.
        try {
            if (bio_.over_budget()) {
                // The socket may still hold data: wait behind the other connections' work.
                boost::asio::defer(socket_.get_executor(),
                                   [this, step, handler]() mutable { run(step, handler); });
            } else {
                socket_.async_wait(
                    reason == SSL_ERROR_WANT_READ ? boost::asio::ip::tcp::socket::wait_read
                                                  : boost::asio::ip::tcp::socket::wait_write,
                    [this, step, handler](const boost::system::error_code& wait_error) mutable {
                        if (wait_error)
                            handler(wait_error, 0);
                        else
                            run(step, handler);
                    });
            }
        } catch (...) {
            handler(make_error_code(boost::system::errc::not_enough_memory), 0);
            throw;
        }
    }

    static constexpr int kClosed = -1;

    boost::asio::ip::tcp::socket socket_;
    SocketBio bio_{socket_};
    std::unique_ptr<SSL, SslFree> ssl_;  // frees the BIO too; declared after the socket,
                                         // so it goes before the socket is closed
    std::uint8_t control_records_ = 0;   // in a row, since the handshake or the last data
};

}  // namespace autologin
