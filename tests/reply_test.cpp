#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace autologin {
namespace {

std::string serialise(const Reply& reply) {
    std::string wire;
    for (const auto& buffer : reply.to_buffers()) {
        wire.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    return wire;
}

std::string standard_headers(const std::string& length) {
    return "Content-Length: " + length +
           "\r\n"
           "Content-Type: text/html\r\n"
           "Access-Control-Allow-Credentials: true\r\n"
           "Access-Control-Allow-Headers: *\r\n"
           "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
           "Access-Control-Allow-Origin: https://www.autologin.example\r\n";
}

TEST(ReplyTest, StockRepliesSerialiseByteForByte) {
    const std::string bad_request =
        "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
    EXPECT_EQ(serialise(Reply::stock_reply(400)),
              "HTTP/1.0 400 Bad Request\r\n" + standard_headers("89") + "\r\n" + bad_request);
    EXPECT_EQ(serialise(Reply::stock_reply(200)),
              "HTTP/1.0 200 OK\r\n" + standard_headers("0") + "\r\n");
}

TEST(ReplyTest, EveryKnownStatusHasItsLineAndPage) {
    struct Case {
        StatusCode status;
        const char* line;
        std::size_t page_length;
    };
    const Case cases[] = {
        {200, "HTTP/1.0 200 OK\r\n", 0},
        {201, "HTTP/1.0 201 Created\r\n", 81},
        {202, "HTTP/1.0 202 Accepted\r\n", 83},
        {204, "HTTP/1.0 204 No Content\r\n", 84},
        {300, "HTTP/1.0 300 Multiple Choices\r\n", 99},
        {301, "HTTP/1.0 301 Moved Permanently\r\n", 101},
        {302, "HTTP/1.0 302 Moved Temporarily\r\n", 101},
        {304, "HTTP/1.0 304 Not Modified\r\n", 91},
        {400, "HTTP/1.0 400 Bad Request\r\n", 89},
        {401, "HTTP/1.0 401 Unauthorized\r\n", 91},
        {403, "HTTP/1.0 403 Forbidden\r\n", 85},
        {404, "HTTP/1.0 404 Not Found\r\n", 85},
        {429, "HTTP/1.0 429 Too Many Requests\r\n", 101},
        {500, "HTTP/1.0 500 Internal Server Error\r\n", 109},
        {501, "HTTP/1.0 501 Not Implemented\r\n", 97},
        {502, "HTTP/1.0 502 Bad Gateway\r\n", 89},
        {503, "HTTP/1.0 503 Service Unavailable\r\n", 105},
        {418, "HTTP/1.0 500 Internal Server Error\r\n", 109},
        {-1, "HTTP/1.0 500 Internal Server Error\r\n", 109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const Reply reply = Reply::stock_reply(c.status);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(status_line(c.status), c.line);
        EXPECT_EQ(reply.content.size(), c.page_length);
        ASSERT_EQ(reply.headers.size(), 6u);
        EXPECT_EQ(reply.headers[0].value, std::to_string(c.page_length));
    }
    // The 204 page's heading really does lack "No".
    EXPECT_NE(stock_page(204).find("<h1>204 Content</h1>"), std::string_view::npos);
    EXPECT_EQ(stock_page(429),
              "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many "
              "Requests</h1></body></html>");
}

TEST(ReplyTest, SerialisesOnlyTheHeadersItHolds) {
    Reply reply;
    reply.status = 200;
    reply.content = "x";
    EXPECT_EQ(serialise(reply), "HTTP/1.0 200 OK\r\n\r\nx");

    reply.headers = {{"A", ""}, {"A", "2"}};
    EXPECT_EQ(serialise(reply), "HTTP/1.0 200 OK\r\nA: \r\nA: 2\r\n\r\nx");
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
