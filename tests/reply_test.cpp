#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/client/expected_reply.h"

namespace autologin {
namespace {

std::string serialise(const Reply& reply) {
    std::string wire;
    for (const auto& buffer : reply.to_buffers()) {
        wire.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    return wire;
}

// The six headers every reply carries, in this order; the browser reads the last four.
std::string standard_headers(std::size_t length) {
    std::string lines;
    for (const auto& [name, value] : expected::headers(length)) {
        lines += name + ": " + value + "\r\n";
    }
    return lines;
}

// The pages a browser or the parent actually meets, byte for byte.
TEST(ReplyTest, RepliesThePageMeetsSerialiseByteForByte) {
    EXPECT_EQ(serialise(Reply::stock_reply(200)), expected::ok_reply(""));
    EXPECT_EQ(serialise(Reply::stock_reply(400)), expected::bad_request_reply());
    EXPECT_EQ(serialise(Reply::stock_reply(429)), expected::too_many_requests_reply());
}

// What a stock page for a status should look like: its reason phrase as the title and
// "<code> <reason>" as the heading. 200 has no page; 204's heading really does lack "No".
std::string expected_page(int code, const std::string& reason) {
    if (code == 200) {
        return "";
    }
    const std::string heading = code == 204 ? "204 Content" : std::to_string(code) + " " + reason;
    return "<html><head><title>" + reason + "</title></head><body><h1>" + heading +
           "</h1></body></html>";
}

struct KnownStatus {
    StatusCode code;
    const char* reason;
};

// Every status a reply can carry and its reason phrase; others fall back to 500's.
constexpr KnownStatus kKnown[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

// A stock reply is its status line, the six headers sized for the page, and the page.
void expect_stock_reply(StatusCode status, const KnownStatus& shown) {
    const std::string line = "HTTP/1.0 " + std::to_string(shown.code) + " " + shown.reason + "\r\n";
    const std::string page = expected_page(shown.code, shown.reason);
    const Reply reply = Reply::stock_reply(status);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(status_line(status), line);
    EXPECT_EQ(stock_page(status), page);
    EXPECT_EQ(reply.content, page);
    EXPECT_EQ(serialise(reply), line + standard_headers(page.size()) + "\r\n" + page);
}

TEST(ReplyTest, EveryKnownStatusHasItsLineAndAWellFormedPage) {
    for (const KnownStatus& known : kKnown) {
        SCOPED_TRACE(known.code);
        expect_stock_reply(known.code, known);
    }
}

TEST(ReplyTest, UnknownStatusesShowTheLineAndPageOf500) {
    const KnownStatus internal_error{500, "Internal Server Error"};
    for (const StatusCode unknown : {418, 0, -1, 999, 2000000000}) {
        SCOPED_TRACE(unknown);
        expect_stock_reply(unknown, internal_error);
    }
}

TEST(ReplyTest, SerialisesOnlyTheHeadersItHolds) {
    Reply reply;
    reply.status = 200;
    reply.content = "x";
    EXPECT_EQ(serialise(reply), "HTTP/1.0 200 OK\r\n\r\nx");

    reply.headers = {{"A", ""}, {"A", "2"}};
    EXPECT_EQ(serialise(reply), "HTTP/1.0 200 OK\r\nA: \r\nA: 2\r\n\r\nx");
}

TEST(ReplyTest, StandardHeadersAreSizedForTheContentTheyAreSetFor) {
    Reply reply;
    reply.status = 200;
    reply.content = "{\"status\":\"Failed\"}";
    reply.headers = {{"Stale", "1"}};
    reply.set_standard_headers();
    EXPECT_EQ(serialise(reply),
              "HTTP/1.0 200 OK\r\n" + standard_headers(19) + "\r\n{\"status\":\"Failed\"}");
}

TEST(ReplyTest, BuffersPointIntoTheReplyWithoutCopying) {
    const Reply reply = Reply::stock_reply(429);
    const auto buffers = reply.to_buffers();
    ASSERT_EQ(buffers.size(), 1u + 6u * 4u + 2u);
    EXPECT_EQ(buffers.back().data(), reply.content.data());
    EXPECT_EQ(buffers[1].data(), reply.headers[0].name.data());
    EXPECT_EQ(buffers[3].data(), reply.headers[0].value.data());
}

}  // namespace
}  // namespace autologin
