// The request every bench client sends, and the reading of replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace autologin::perf {

// A well-formed, correctly signed disconnect command, as the web page sends it: once the rate
// limit admits it, it reaches the parent.
std::string command_request(const std::string& secret);

// Length of the complete reply at the front of `data` (head + Content-Length bytes), or 0
// while it is incomplete.
std::size_t complete_reply_length(std::string_view data);

// The status code of "HTTP/x.y NNN ..."; 0 if the bytes do not start that way.
int reply_status(std::string_view data);

}  // namespace autologin::perf
