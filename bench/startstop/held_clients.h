// Clients that put the running program into a given state and stay there: connected with
// no ClientHello, halfway through a ClientHello, halfway through a request, or waiting for
// the answer to a command. Every step is bounded; a step that does not complete fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/client/client_context.h"
#include "tools/client/tls_connection.h"

namespace autologin {

class HeldClients {
public:
    HeldClients(int port, const std::string& host_name);

    bool open_silent();                                 // TCP only, nothing sent
    bool open_partial_hello(const std::string& hello);  // the first half of a ClientHello
    // TLS 1.2, whose handshake ends with the server's own Finished: once the client has it,
    // the server's handshake is over and the connection is reading. Then half the request.
    bool open_half_request(const std::string& request);
    // One request and its whole reply; "" when that does not complete in time.
    std::string exchange(const std::string& request);
    // The whole request over TLS; the reply is collected by command_reply().
    bool send_command(const std::string& request);
    std::string command_reply();

    void close_all();

private:
    // Opens a connection that stays until close_all().
    TlsConnection& hold();

    ConnectionOptions to_server_;
    std::string host_name_;
    ClientContext tls12_;
    ClientContext tls13_;
    std::vector<std::unique_ptr<TlsConnection>> held_;
    std::unique_ptr<TlsConnection> command_;
};

}  // namespace autologin
