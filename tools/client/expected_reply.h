// The replies the program may send, written out here rather than taken from the code under
// test, so that a reply with a wrong or missing header is caught. Every test and benchmark
// that checks a reply takes it from here.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace autologin::expected {

inline const std::string kOkJson = "{\"status\":\"OK\"}";
inline const std::string kFailedJson = "{\"status\":\"Failed\"}";
inline const std::string kBadRequestPage =
    "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
inline const std::string kTooManyPage =
    "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many "
    "Requests</h1></body></html>";

// The six headers of every reply, in order, for content of this length.
std::vector<std::pair<std::string, std::string>> headers(std::size_t content_length);

// The whole reply as it goes on the wire: status line, the six headers, the content.
std::string reply_bytes(const std::string& status_line, const std::string& content);
std::string ok_reply(const std::string& content);  // 200 with this content
std::string answer_reply(bool accepted);           // 200 with the JSON answer
std::string bad_request_reply();
std::string too_many_requests_reply();

}  // namespace autologin::expected
