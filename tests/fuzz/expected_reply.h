// The replies the service may send, written out here rather than taken from the code under
// test, so that a reply with a wrong or missing header is caught.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "http/reply.h"

namespace autologin::fuzz {

inline std::vector<Header> standard_headers(std::size_t content_length) {
    return {{"Content-Length", std::to_string(content_length)},
            {"Content-Type", "text/html"},
            {"Access-Control-Allow-Credentials", "true"},
            {"Access-Control-Allow-Headers", "*"},
            {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
            {"Access-Control-Allow-Origin", kWebOrigin}};
}

// The page itself is the reply module's; its headers are checked against ours.
inline Reply expected_stock(StatusCode status) {
    Reply reply;
    reply.status = status;
    reply.content = std::string(stock_page(status));
    reply.headers = standard_headers(reply.content.size());
    return reply;
}

inline Reply expected_answer(bool accepted) {
    Reply reply;
    reply.status = 200;
    reply.content = accepted ? "{\"status\":\"OK\"}" : "{\"status\":\"Failed\"}";
    reply.headers = standard_headers(reply.content.size());
    return reply;
}

inline bool same_reply(const Reply& a, const Reply& b) {
    if (a.status != b.status || a.content != b.content || a.headers.size() != b.headers.size())
        return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value)
            return false;
    }
    return true;
}

}  // namespace autologin::fuzz
