#include "http/reply.h"

#include <array>

#include "config.h"

namespace autologin {
namespace {

struct StockEntry {
    StatusCode status;
    std::string_view line;
    std::string_view page;
};

// Every status a reply can carry, with its status line and page. Unknown codes use 500's.
constexpr std::array<StockEntry, 17> kStock{{
    {200, "HTTP/1.0 200 OK\r\n", ""},
    {201, "HTTP/1.0 201 Created\r\n",
     "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>"},
    {202, "HTTP/1.0 202 Accepted\r\n",
     "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>"},
    {204, "HTTP/1.0 204 No Content\r\n",
     "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>"},
    {300, "HTTP/1.0 300 Multiple Choices\r\n",
     "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple Choices</h1>"
     "</body></html>"},
    {301, "HTTP/1.0 301 Moved Permanently\r\n",
     "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved Permanently</h1>"
     "</body></html>"},
    {302, "HTTP/1.0 302 Moved Temporarily\r\n",
     "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved Temporarily</h1>"
     "</body></html>"},
    {304, "HTTP/1.0 304 Not Modified\r\n",
     "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>"},
    {400, "HTTP/1.0 400 Bad Request\r\n",
     "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>"},
    {401, "HTTP/1.0 401 Unauthorized\r\n",
     "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>"},
    {403, "HTTP/1.0 403 Forbidden\r\n",
     "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"},
    {404, "HTTP/1.0 404 Not Found\r\n",
     "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>"},
    {429, "HTTP/1.0 429 Too Many Requests\r\n",
     "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many Requests</h1>"
     "</body></html>"},
    {500, "HTTP/1.0 500 Internal Server Error\r\n",
     "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error"
     "</h1></body></html>"},
    {501, "HTTP/1.0 501 Not Implemented\r\n",
     "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1>"
     "</body></html>"},
    {502, "HTTP/1.0 502 Bad Gateway\r\n",
     "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>"},
    {503, "HTTP/1.0 503 Service Unavailable\r\n",
     "<html><head><title>Service Unavailable</title></head><body><h1>503 Service Unavailable"
     "</h1></body></html>"},
}};

const StockEntry& stock_entry(StatusCode status) {
    for (const StockEntry& entry : kStock) {
        if (entry.status == status)
            return entry;
    }
    for (const StockEntry& entry : kStock) {
        if (entry.status == 500)
            return entry;
    }
    return kStock.front();  // unreachable: 500 is in the table
}

constexpr std::string_view kNameValueSeparator = ": ";
constexpr std::string_view kCrlf = "\r\n";

boost::asio::const_buffer view_buffer(std::string_view text) {
    return boost::asio::buffer(text.data(), text.size());
}

}  // namespace

std::string_view status_line(StatusCode status) {
    return stock_entry(status).line;
}

std::string_view stock_page(StatusCode status) {
    return stock_entry(status).page;
}

std::vector<boost::asio::const_buffer> Reply::to_buffers() const {
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(3 + headers.size() * 4);
    buffers.push_back(view_buffer(status_line(status)));
    for (const Header& header : headers) {
        buffers.push_back(boost::asio::buffer(header.name));
        buffers.push_back(view_buffer(kNameValueSeparator));
        buffers.push_back(boost::asio::buffer(header.value));
        buffers.push_back(view_buffer(kCrlf));
    }
    buffers.push_back(view_buffer(kCrlf));
    buffers.push_back(boost::asio::buffer(content));
    return buffers;
}

void Reply::set_standard_headers() {
    headers.resize(6);
    headers[0] = {"Content-Length", std::to_string(content.size())};
    headers[1] = {"Content-Type", "text/html"};
    headers[2] = {"Access-Control-Allow-Credentials", "true"};
    headers[3] = {"Access-Control-Allow-Headers", "*"};
    headers[4] = {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"};
    headers[5] = {"Access-Control-Allow-Origin", kWebOrigin};
}

Reply Reply::stock_reply(StatusCode status) {
    Reply reply;
    reply.status = status;
    reply.content = std::string(stock_page(status));
    reply.set_standard_headers();
    return reply;
}

}  // namespace autologin
