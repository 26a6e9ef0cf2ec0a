#include "request.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace autologin::perf {

namespace {

std::string sha1_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::string command_request(const std::string& secret) {
    const std::string auth = "perfbench";
    const std::string time = "1700000000";
    const std::string body = "auth=" + auth + "&time=" + time +
                             "&sig=" + sha1_hex(auth + time + secret) + "&disconnect=1";
    return "POST / HTTP/1.1\r\n"
           "Host: local.autologin.example:13337\r\n"
           "Origin: https://www.autologin.example\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::size_t complete_reply_length(std::string_view data) {
    const std::size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string_view::npos)
        return 0;
    std::size_t content_length = 0;
    std::size_t at = data.find("\r\n");
    while (at < head_end) {
        const std::string_view line = data.substr(at + 2, data.find("\r\n", at + 2) - at - 2);
        if (starts_with_nocase(line, "content-length:"))
            content_length = std::stoul(std::string(line.substr(15)));
        at = data.find("\r\n", at + 2);
    }
    const std::size_t total = head_end + 4 + content_length;
    return data.size() >= total ? total : 0;
}

int reply_status(std::string_view data) {
    if (data.size() < 12 || !data.starts_with("HTTP/") || data[8] != ' ')
        return 0;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(data[i])))
            return 0;
        status = status * 10 + (data[i] - '0');
    }
    return status;
}

}  // namespace autologin::perf
