// What the in-process server tests share besides the console capture: signed commands and
// idle clients.
#pragma once

#include <string>

#include "support/console_capture.h"

namespace autologin {

// A well-formed command request with a valid signature.
std::string signed_request(const std::string& auth);

// A plain TCP connection to the server, left idle; closed by the caller.
int idle_client(int port);

}  // namespace autologin
