#include "startstop/held_clients.h"

#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>

namespace autologin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kStepBound(10);
// The server waits up to 10 s for the parent before it answers a command.
constexpr std::chrono::seconds kReplyBound(20);

}  // namespace

HeldClients::HeldClients(int port, const std::string& host_name)
    : server_(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
      host_name_(host_name),
      tls12_(asio::ssl::context::tls_client),
      tls13_(asio::ssl::context::tls_client) {
    SSL_CTX_set_max_proto_version(tls12_.native_handle(), TLS1_2_VERSION);
}

bool HeldClients::run_until(const bool& done) {
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + kStepBound;
    while (!done && std::chrono::steady_clock::now() < deadline)
        io_.run_one_for(std::chrono::milliseconds(100));
    return done;
}

bool HeldClients::connect(Stream& stream) {
    bool done = false;
    error_code result;
    stream.lowest_layer().async_connect(server_, [&](const error_code& error) {
        result = error;
        done = true;
    });
    return run_until(done) && !result;
}

bool HeldClients::handshake(Stream& stream) {
    SSL_set_tlsext_host_name(stream.native_handle(), host_name_.c_str());
    bool done = false;
    error_code result;
    stream.async_handshake(asio::ssl::stream_base::client, [&](const error_code& error) {
        result = error;
        done = true;
    });
    return run_until(done) && !result;
}

bool HeldClients::open_silent() {
    held_.push_back(std::make_unique<Stream>(io_, tls13_));
    return connect(*held_.back());
}

bool HeldClients::open_partial_hello(const std::string& hello) {
    held_.push_back(std::make_unique<Stream>(io_, tls13_));
    Stream& stream = *held_.back();
    if (!connect(stream))
        return false;
    error_code error;
    asio::write(stream.next_layer(), asio::buffer(hello.data(), hello.size() / 2), error);
    return !error;
}

bool HeldClients::open_half_request(const std::string& request) {
    held_.push_back(std::make_unique<Stream>(io_, tls12_));
    Stream& stream = *held_.back();
    if (!connect(stream) || !handshake(stream))
        return false;
    bool done = false;
    error_code result;
    asio::async_write(stream, asio::buffer(request.data(), request.size() / 2),
                      [&](const error_code& error, std::size_t) {
                          result = error;
                          done = true;
                      });
    return run_until(done) && !result;
}

bool HeldClients::open_rejected() {
    Stream stream(io_, tls13_);
    if (!connect(stream))
        return false;
    bool done = false;
    error_code result;
    char byte = 0;
    stream.next_layer().async_read_some(asio::buffer(&byte, 1),
                                        [&](const error_code& error, std::size_t) {
                                            result = error;
                                            done = true;
                                        });
    return run_until(done) && result;  // an end or a reset, never a byte
}

std::string HeldClients::exchange(const std::string& request) {
    Stream stream(io_, tls13_);
    if (!connect(stream) || !handshake(stream))
        return "";
    std::string reply;
    bool done = false;
    std::function<void()> read_more = [&] {
        stream.async_read_some(asio::buffer(buffer_), [&](const error_code& error, std::size_t n) {
            reply.append(buffer_.data(), n);
            if (error) {
                done = true;
                return;
            }
            read_more();
        });
    };
    asio::async_write(stream, asio::buffer(request), [&](const error_code&, std::size_t) {
        read_more();  // even a failed write may leave an answer to read
    });
    return run_until(done) ? reply : "";
}

bool HeldClients::send_command(const std::string& request) {
    command_ = std::make_unique<Stream>(io_, tls13_);
    if (!connect(*command_) || !handshake(*command_))
        return false;
    bool done = false;
    error_code result;
    asio::async_write(*command_, asio::buffer(request), [&](const error_code& error, std::size_t) {
        result = error;
        done = true;
    });
    return run_until(done) && !result;
}

std::string HeldClients::command_reply() {
    if (!command_)
        return "";
    reply_.clear();
    reply_done_ = false;
    // Reads until the server ends the connection; whatever arrived meanwhile is buffered.
    std::function<void()> read_more = [&] {
        command_->async_read_some(asio::buffer(buffer_),
                                  [&](const error_code& error, std::size_t n) {
                                      reply_.append(buffer_.data(), n);
                                      if (error) {
                                          reply_done_ = true;
                                          return;
                                      }
                                      read_more();
                                  });
    };
    read_more();
    io_.restart();
    io_.run_for(kReplyBound);
    return reply_done_ ? reply_ : "(no end of reply)";
}

void HeldClients::close_all() {
    for (auto& stream : held_) {
        error_code ignored;
        stream->lowest_layer().close(ignored);
    }
    held_.clear();
    if (command_) {
        error_code ignored;
        command_->lowest_layer().close(ignored);
        command_.reset();
    }
}

}  // namespace autologin
