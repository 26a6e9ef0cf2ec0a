// What the web page does, for the parent library's tests: one signed command to the program.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "tools/client/expected_reply.h"
#include "tools/client/request.h"
#include "tools/client/tls_client.h"

namespace autologin {

// The program's whole reply to a signed command; the reply waits for the parent's verdict.
inline std::future<std::string> send_command(int port, const std::string& auth,
                                             const std::optional<std::string>& connect,
                                             bool disconnect = false) {
    TlsClientOptions options;
    options.port = port;
    options.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    options.timeout = std::chrono::seconds(60);
    const std::string request = signed_command(auth, connect, disconnect);
    return std::async(std::launch::async,
                      [options, request] { return https_exchange(options, request); });
}

}  // namespace autologin
