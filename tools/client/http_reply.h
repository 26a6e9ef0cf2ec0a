// Reading the program's replies as a client sees them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace autologin {

struct HttpReply {
    int status = 0;    // 0 when the bytes do not begin with an "HTTP/x.y NNN" status line
    std::string head;  // status line and header lines, without the blank line
    std::string body;  // everything after the first "\r\n\r\n"

    // The value of the first header with this name (any letter case), without surrounding
    // blanks; nullopt when there is none.
    std::optional<std::string> header(std::string_view name) const;
};

HttpReply parse_reply(const std::string& raw);

// The status code of "HTTP/x.y NNN" followed by a blank or the end of the line; 0 when the
// bytes do not begin that way.
int reply_status(std::string_view raw);

// Length of the complete reply at the front of `data` (head + Content-Length bytes), or 0
// while it is incomplete.
std::size_t complete_reply_length(std::string_view data);

}  // namespace autologin
