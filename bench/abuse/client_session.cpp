#include "abuse/client_session.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tools/client/expected_reply.h"

namespace autologin {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kKeepAtMost = 64 * 1024;  // of what the server sends

}  // namespace

ClientSession::ClientSession(asio::io_context& io, TlsClients& tls, Scenario scenario,
                             asio::ip::tcp::endpoint server, std::chrono::microseconds byte_gap,
                             std::chrono::milliseconds deadline, Done done)
    : tls_(tls),
      server_(server),
      byte_gap_(byte_gap),
      deadline_(deadline),
      done_(std::move(done)),
      socket_(io),
      deadline_timer_(io),
      gap_timer_(io) {
    result_.scenario = std::move(scenario);
}

void ClientSession::start() {
    started_ = std::chrono::steady_clock::now();
    deadline_timer_.expires_after(deadline_);
    deadline_timer_.async_wait([self = shared_from_this()](const error_code& error) {
        if (error || self->finished_)
            return;
        // A server that neither answers nor closes: the session ends here, marked.
        self->result_.timed_out = true;
        error_code ignored;
        self->socket_.close(ignored);
    });
    socket_.async_connect(server_, [self = shared_from_this()](const error_code& error) {
        if (error) {
            self->result_.problem = "connect: " + error.message();
            return self->finish();
        }
        self->result_.connected = true;
        self->on_connected();
    });
}

void ClientSession::on_connected() {
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (scenario().transport == Transport::raw)
        return write_next_byte(0);

    stream_.emplace(socket_, tls_.context(scenario().transport));
    tls_.prepare(stream_->native_handle(), scenario().transport);
    stream_->async_handshake(asio::ssl::stream_base::client,
                             [self = shared_from_this()](const error_code& error) {
                                 if (error) {
                                     self->handshake_failed_ = true;
                                     self->result_.problem = "handshake: " + error.message();
                                     return self->finish();
                                 }
                                 self->tls_.count_if_resumed(self->stream_->native_handle());
                                 self->write_next_byte(0);
                             });
}

void ClientSession::write_next_byte(std::size_t index) {
    const std::string& payload = scenario().payload;
    if (index >= payload.size())
        return after_write();
    const std::size_t size = scenario().byte_by_byte ? 1 : payload.size() - index;
    auto on_written = [self = shared_from_this(), index, size](const error_code& error,
                                                               std::size_t) {
        // A server that has stopped reading may refuse the rest; what it said still counts.
        if (error)
            return self->after_write();
        if (!self->scenario().byte_by_byte)
            return self->write_next_byte(index + size);
        self->gap_timer_.expires_after(self->byte_gap_);
        self->gap_timer_.async_wait([self, index](const error_code& wait_error) {
            if (wait_error)
                return self->finish();
            self->write_next_byte(index + 1);
        });
    };
    const auto buffer = asio::buffer(payload.data() + index, size);
    if (stream_)
        asio::async_write(*stream_, buffer, on_written);
    else
        asio::async_write(socket_, buffer, on_written);
}

void ClientSession::after_write() {
    if (!scenario().raw_after_tls.empty()) {
        asio::async_write(socket_, asio::buffer(scenario().raw_after_tls),
                          [self = shared_from_this()](const error_code&, std::size_t) {
                              // Garbage that looks like the start of a record leaves the
                              // server waiting for the rest; end of input ends that wait.
                              error_code ignored;
                              self->socket_.shutdown(Socket::shutdown_send, ignored);
                              self->read_raw();
                          });
        return;
    }
    if (!scenario().read_to_end)
        return finish();
    if (stream_)
        return read_tls();
    // End of input tells a server in the middle of a handshake that nothing more comes.
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    read_raw();
}

void ClientSession::read_raw() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const error_code& error, std::size_t n) {
                                if (self->received_.size() < kKeepAtMost)
                                    self->received_.append(self->buffer_.data(), n);
                                if (error) {
                                    if (error != asio::error::eof)
                                        self->result_.problem = "read: " + error.message();
                                    return self->finish();
                                }
                                self->read_raw();
                            });
}

void ClientSession::read_tls() {
    stream_->async_read_some(
        asio::buffer(buffer_), [self = shared_from_this()](const error_code& error, std::size_t n) {
            if (self->received_.size() < kKeepAtMost)
                self->received_.append(self->buffer_.data(), n);
            if (error) {
                // The server ends with a TCP close and no close-notify: that is the end.
                if (error != asio::error::eof && error != asio::ssl::error::stream_truncated)
                    self->result_.problem = "read: " + error.message();
                return self->finish();
            }
            self->read_tls();
        });
}

void ClientSession::finish() {
    if (finished_)
        return;
    finished_ = true;
    deadline_timer_.cancel();
    gap_timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    judge();
    result_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    done_(std::move(result_));
}

void ClientSession::judge() {
    SessionResult& r = result_;
    const Scenario& s = r.scenario;
    const bool is_http = received_.rfind("HTTP/", 0) == 0;
    const bool has_reset = r.problem.find("reset") != std::string::npos;

    if (!r.connected || r.timed_out) {
        r.observed = Observed::wrong;
        if (r.timed_out)
            r.problem = "no end within " + std::to_string(deadline_.count()) + " ms";
        return;
    }
    if (handshake_failed_) {
        r.observed = Observed::turned_away;
        r.as_expected = true;  // the books decide whether it was a rejection
        return;
    }
    if (s.transport == Transport::raw || !s.raw_after_tls.empty() || !s.read_to_end) {
        r.observed = Observed::nothing;
        r.as_expected = !is_http;
        if (!r.as_expected)
            r.problem = "an HTTP reply to a connection that never completed TLS";
        return;
    }

    // Whole replies, byte for byte: a wrong header, a wrong length or a second reply is wrong.
    if (received_ == expected::too_many_requests_reply())
        r.observed = Observed::too_many;
    else if (received_ == expected::answer_reply(true))
        r.observed = Observed::served_ok;
    else if (received_ == expected::answer_reply(false))
        r.observed = Observed::served_failed;
    else if (received_ == expected::bad_request_reply())
        r.observed = s.expect == Expect::served ? Observed::served_400 : Observed::parse_400;
    else if (received_.empty() && has_reset)
        r.observed = Observed::reset;
    else
        r.observed = Observed::wrong;

    switch (s.expect) {
        case Expect::bad_request:
            r.as_expected = r.observed == Observed::parse_400;
            break;
        case Expect::bad_request_or_reset:
            r.as_expected = r.observed == Observed::parse_400 || r.observed == Observed::reset ||
                            (received_.empty() && r.problem.empty());
            if (r.as_expected && received_.empty())
                r.observed = Observed::reset;
            break;
        case Expect::served:
            r.as_expected = r.observed == Observed::too_many || received_ == s.served_reply;
            break;
        case Expect::no_reply:
            r.as_expected = !is_http;
            break;
    }
    if (!r.as_expected && r.problem.empty()) {
        const std::size_t shown = std::min<std::size_t>(received_.size(), 120);
        r.problem = "got " + std::to_string(received_.size()) + " bytes: \"" +
                    received_.substr(0, shown) + "\"";
    }
}

}  // namespace autologin
