#include "tools/client/http_reply.h"

#include <charconv>

namespace autologin {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of header `name` among the lines of `head` (status line first).
std::optional<std::string_view> find_header(std::string_view head, std::string_view name) {
    std::size_t start = head.find("\r\n");  // skip the status line
    while (start != std::string_view::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && iequals(line.substr(0, colon), name)) {
            return trim(line.substr(colon + 1));
        }
        start = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
    if (const auto value = find_header(head, name)) {
        return std::string(*value);
    }
    return std::nullopt;
}

HttpReply parse_reply(const std::string& raw) {
    HttpReply reply;
    const std::size_t blank = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, blank);
    if (blank != std::string::npos) {
        reply.body = raw.substr(blank + 4);
    }
    reply.status = reply_status(reply.head);
    return reply;
}

int reply_status(std::string_view raw) {
    // "HTTP/x.y NNN", then a space or the end of the line.
    const std::string_view line = raw.substr(0, raw.find("\r\n"));
    const std::size_t space = line.find(' ');
    if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    const std::size_t after = space + 4;
    return after == line.size() || line[after] == ' ' ? status : 0;
}

std::size_t complete_reply_length(std::string_view data) {
    const std::size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        return 0;
    }
    std::size_t content_length = 0;
    if (const auto value = find_header(data.substr(0, head_end), "Content-Length")) {
        std::from_chars(value->data(), value->data() + value->size(), content_length);
    }
    const std::size_t total = head_end + 4 + content_length;
    return data.size() >= total ? total : 0;
}

}  // namespace autologin
