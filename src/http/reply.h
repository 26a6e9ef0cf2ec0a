// The response sent on a connection: status, headers and content, written with one
// gather write that points into the reply's own strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "http/header.h"

namespace autologin {

using StatusCode = std::int32_t;

struct Reply {
    StatusCode status = 0;
    std::vector<Header> headers;
    std::string content;

    // The wire form as a gather list. Nothing is copied, so the reply must stay alive and
    // unchanged until the write completes.
    std::vector<boost::asio::const_buffer> to_buffers() const;

    std::string content_copy() const { return content; }

    // The stock page for `status` with the six standard headers.
    static Reply stock_reply(StatusCode status);

    // Replaces the headers with the six standard ones, sized for the current content.
    void set_standard_headers();
};

// "HTTP/1.0 <code> <reason>\r\n"; the line of 500 for codes we do not know.
std::string_view status_line(StatusCode status);

// The small HTML page for a status; the page of 500 for codes we do not know.
std::string_view stock_page(StatusCode status);

}  // namespace autologin
