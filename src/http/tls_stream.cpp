#include "http/tls_stream.h"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <new>

namespace autologin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

TlsStream::TlsStream(tcp::socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
    if (!ssl_) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    BIO* bio = bio_.make_bio();
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_accept_state(ssl_.get());
    // Record buffers only while a record is in flight; one receive takes all that has come.
    SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_set_read_ahead(ssl_.get(), 1);
    SSL_set_msg_callback(ssl_.get(), &TlsStream::count_record);
    SSL_set_msg_callback_arg(ssl_.get(), this);
    if (socket_.is_open()) {
        // OpenSSL sends and receives synchronously: a blocking socket would block the I/O
        // thread, so a socket that cannot be made non-blocking is given up at once and the
        // first operation fails.
        error_code error;
        socket_.non_blocking(true, error);
        if (error)
            socket_.close(error);
    }
}

void TlsStream::begin_step() {
    // SSL_get_error reads the thread's error queue: what an earlier call left there would
    // be taken for this step's failure.
    ERR_clear_error();
    bio_.begin_step();
}

int TlsStream::accept_step() {
    begin_step();
    return finish_step(SSL_do_handshake(ssl_.get()));
}

int TlsStream::read_step(asio::mutable_buffer buffer, std::size_t& done) {
    begin_step();
    const int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &done);
    const int reason = finish_step(result);
    if (reason == SSL_ERROR_NONE)
        control_records_ = 0;
    return reason;
}

int TlsStream::write_step(asio::const_buffer buffer, std::size_t& done) {
    begin_step();
    return finish_step(SSL_write_ex(ssl_.get(), buffer.data(), buffer.size(), &done));
}

int TlsStream::finish_step(int result) {
    // Too many control records: an error of our own, whatever OpenSSL made of the rest.
    if (control_records_ > kMaxControlRecords)
        return SSL_ERROR_SSL;
    if (result == 1)
        return SSL_ERROR_NONE;
    return SSL_get_error(ssl_.get(), result);
}

error_code TlsStream::failure(int reason) {
    error_code error;
    const unsigned long code = ERR_get_error();
    if (control_records_ > kMaxControlRecords) {
        error = make_error_code(boost::system::errc::protocol_error);
    } else if (reason == SSL_ERROR_SSL && code != 0) {
        error = error_code(static_cast<int>(code), asio::error::get_ssl_category());
    } else if (reason == SSL_ERROR_ZERO_RETURN) {
        error = asio::error::eof;  // the peer's close-notify
    } else {
        error = asio::ssl::error::stream_truncated;  // the connection ended or failed
    }
    ERR_clear_error();
    return error;
}

void TlsStream::count_record(int write_p, int, int content_type, const void* buf, std::size_t len,
                             SSL* ssl, void* arg) {
    if (write_p != 0 || len == 0 || !SSL_is_init_finished(ssl))
        return;
    // The record's type: TLS 1.3 hides it inside the encrypted record, TLS 1.2 shows it in
    // the header.
    const bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
    if (content_type != (tls13 ? SSL3_RT_INNER_CONTENT_TYPE : SSL3_RT_HEADER))
        return;
    // Only data handed to the reader counts as application data (read_step): empty data
    // records between control records would otherwise reset the count.
    auto& stream = *static_cast<TlsStream*>(arg);
    if (*static_cast<const unsigned char*>(buf) != SSL3_RT_APPLICATION_DATA &&
        stream.control_records_ <= kMaxControlRecords &&
        ++stream.control_records_ > kMaxControlRecords) {
        // Stop OpenSSL's reading loop at the next read instead of processing the flood.
        stream.bio_.end_reading();
    }
}

}  // namespace autologin
