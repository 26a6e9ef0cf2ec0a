#include "startstop/held_clients.h"

#include <chrono>

namespace autologin {

namespace {

constexpr std::chrono::seconds kStepBound(10);
// The server waits up to 10 s for the parent before it answers a command.
constexpr std::chrono::seconds kReplyBound(20);

}  // namespace

HeldClients::HeldClients(int port, const std::string& host_name)
    : to_server_{.port = port, .step_limit = kStepBound},
      host_name_(host_name),
      tls12_(make_client_context({.version = TLS1_2_VERSION})),
      tls13_(make_client_context({.version = TLS1_3_VERSION})) {}

TlsConnection& HeldClients::hold() {
    return *held_.emplace_back(std::make_unique<TlsConnection>(to_server_));
}

bool HeldClients::open_silent() {
    return hold().connected();
}

bool HeldClients::open_partial_hello(const std::string& hello) {
    TlsConnection& client = hold();
    return client.connected() && client.send(std::string_view(hello).substr(0, hello.size() / 2));
}

bool HeldClients::open_half_request(const std::string& request) {
    TlsConnection& client = hold();
    return client.handshake(tls12_.get(), host_name_) &&
           client.send(std::string_view(request).substr(0, request.size() / 2));
}

std::string HeldClients::exchange(const std::string& request) {
    TlsConnection client(to_server_);
    if (!client.handshake(tls13_.get(), host_name_))
        return "";
    client.send(request);  // even a failed write may leave an answer to read
    std::string reply = client.receive_all();
    return client.timed_out() ? "" : reply;
}

bool HeldClients::send_command(const std::string& request) {
    ConnectionOptions options = to_server_;
    options.step_limit = kReplyBound;
    command_ = std::make_unique<TlsConnection>(options);
    return command_->handshake(tls13_.get(), host_name_) && command_->send(request);
}

std::string HeldClients::command_reply() {
    if (!command_)
        return "";
    // Reads until the server ends the connection; whatever arrived meanwhile is buffered.
    std::string reply = command_->receive_all();
    return command_->timed_out() ? "(no end of reply)" : reply;
}

void HeldClients::close_all() {
    held_.clear();
    command_.reset();
}

}  // namespace autologin
