// The replies the service may send, as the fuzz targets compare them: the headers are the
// toolbox's (written out there, not taken from the code under test).
#pragma once

#include <string>
#include <vector>

#include "http/reply.h"
#include "tools/client/expected_reply.h"

namespace autologin::fuzz {

inline std::vector<Header> standard_headers(std::size_t content_length) {
    std::vector<Header> headers;
    for (auto& [name, value] : expected::headers(content_length)) {
        headers.push_back({name, value});
    }
    return headers;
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
    reply.content = accepted ? expected::kOkJson : expected::kFailedJson;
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
