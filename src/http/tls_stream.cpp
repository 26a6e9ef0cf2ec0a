#include "http/tls_stream.h"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <new>

namespace autologin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A BIO over the connection's socket that sends and receives through the I/O library: its
// non-blocking calls never raise SIGPIPE on a reset connection (OpenSSL's socket BIO would
// on Linux) and behave the same on every platform.
tcp::socket& socket_of(BIO* bio) {
    return *static_cast<tcp::socket*>(BIO_get_data(bio));
}

int socket_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    error_code error;
    const std::size_t sent =
        socket_of(bio).send(asio::buffer(data, static_cast<std::size_t>(size)), 0, error);
    if (error == asio::error::would_block) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return error ? -1 : static_cast<int>(sent);
}

int socket_read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    error_code error;
    const std::size_t received =
        socket_of(bio).receive(asio::buffer(data, static_cast<std::size_t>(size)), 0, error);
    if (error == asio::error::would_block) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (error == asio::error::eof)
        return 0;
    return error ? -1 : static_cast<int>(received);
}

long socket_ctrl(BIO*, int command, long, void*) {
    // Every write goes straight to the socket, so a flush has nothing left to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        if (m == nullptr || BIO_meth_set_write(m, socket_write) != 1 ||
            BIO_meth_set_read(m, socket_read) != 1 || BIO_meth_set_ctrl(m, socket_ctrl) != 1 ||
            BIO_meth_set_create(m, socket_create) != 1)
            throw std::bad_alloc();
        return m;
    }();
    return method;
}

}  // namespace

TlsStream::TlsStream(tcp::socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
    BIO* bio = ssl_ != nullptr ? BIO_new(socket_method()) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl_);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    BIO_set_data(bio, &socket_);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
    // Record buffers only while a record is in flight; one receive takes all that has come.
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_read_ahead(ssl_, 1);
    if (socket_.is_open()) {
        error_code error;
        socket_.non_blocking(true, error);  // a failure shows in the first operation
    }
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);  // also frees the BIO; the socket is closed after it
}

int TlsStream::accept_step(std::size_t&) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    return result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
}

int TlsStream::read_step(asio::mutable_buffer buffer, std::size_t& done) {
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &done);
    return result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
}

int TlsStream::write_step(asio::const_buffer buffer, std::size_t& done) {
    ERR_clear_error();
    const int result = SSL_write_ex(ssl_, buffer.data(), buffer.size(), &done);
    return result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
}

error_code TlsStream::failure(int reason) {
    error_code error;
    const unsigned long code = ERR_get_error();
    if (reason == SSL_ERROR_SSL && code != 0) {
        error = error_code(static_cast<int>(code), asio::error::get_ssl_category());
    } else if (reason == SSL_ERROR_ZERO_RETURN) {
        error = asio::error::eof;  // the peer's close-notify
    } else {
        error = asio::ssl::error::stream_truncated;  // the connection ended or failed
    }
    ERR_clear_error();
    return error;
}

}  // namespace autologin
