#include "command/request_handler.h"

#include <gtest/gtest.h>

#include "config.h"

#include <string>
#include <vector>

namespace autologin {
namespace {

void expect_stock(const Reply& reply, StatusCode status) {
    const Reply stock = Reply::stock_reply(status);
    EXPECT_EQ(reply.status, stock.status);
    EXPECT_EQ(reply.content, stock.content);
    ASSERT_EQ(reply.headers.size(), stock.headers.size());
    for (std::size_t i = 0; i < stock.headers.size(); ++i) {
        EXPECT_EQ(reply.headers[i].name, stock.headers[i].name);
        EXPECT_EQ(reply.headers[i].value, stock.headers[i].value);
    }
}

Request make_request(std::string body,
                     std::vector<Header> headers = {{"Host", "local.autologin.example:13337"}}) {
    Request request;
    request.method = "POST";
    request.uri = "/";
    request.version_major = 1;
    request.version_minor = 1;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

// The reply starts as something neither outcome produces, so a handler that leaves it alone
// is caught.
Reply untouched_reply() {
    Reply reply;
    reply.status = 999;
    reply.headers = {{"X", "y"}};
    reply.content = "stale";
    return reply;
}

struct BodyCase {
    const char* body;
    ParameterMap parsed;
    bool admitted;
};

TEST(RequestHandler, BodyShapes) {
    const BodyCase cases[] = {
        {"auth=A&time=T&sig=S", {{"auth", "A"}, {"time", "T"}, {"sig", "S"}}, true},
        {"auth=A&time=T&sig=S&connect=L",
         {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"connect", "L"}},
         true},
        {"auth=A&time=T&sig=S&disconnect=1",
         {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"disconnect", "1"}},
         true},
        {"auth=A&time=T&sig=S&connect=L&disconnect=1",
         {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"connect", "L"}, {"disconnect", "1"}},
         false},
        {"auth=A&time=T&sig=S&", {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"", ""}}, false},
        {"auth=A&&time=T&sig=S", {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"", ""}}, false},
        {"auth=A&time=T&sig=S&foo=1",
         {{"auth", "A"}, {"time", "T"}, {"sig", "S"}, {"foo", "1"}},
         false},
        {"auth=A&time=T", {{"auth", "A"}, {"time", "T"}}, false},
        {"Auth=A&time=T&sig=S", {{"Auth", "A"}, {"time", "T"}, {"sig", "S"}}, false},
        {" \tauth = A & time=T&sig=S\r\n\v\f ", {{"auth", "A"}, {"time", "T"}, {"sig", "S"}}, true},
        {"auth=A&auth=B&time=T&sig=S", {{"auth", "B"}, {"time", "T"}, {"sig", "S"}}, true},
        {"auth=A&time=T&sig=S&auth", {{"auth", ""}, {"time", "T"}, {"sig", "S"}}, true},
        {"auth=&time=&sig=", {{"auth", ""}, {"time", ""}, {"sig", ""}}, true},
        {"auth=a=b&time=T&sig=S", {{"time", "T"}, {"sig", "S"}}, false},
        {"auth=A&time=T&sig=S==", {{"auth", "A"}, {"time", "T"}}, false},
        {"auth=A%20B&time=T+U&sig=S S", {{"auth", "A%20B"}, {"time", "T+U"}, {"sig", "S S"}}, true},
    };
    const RequestHandler handler;
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(RequestHandler::parse_parameters(c.body), c.parsed);

        Reply reply = untouched_reply();
        const ParameterMap result = handler.handle_request(make_request(c.body), reply);
        if (c.admitted) {
            EXPECT_EQ(result, c.parsed);
            expect_stock(reply, 200);
        } else {
            EXPECT_TRUE(result.empty());
            expect_stock(reply, 400);
        }
    }
}

struct HostCase {
    const char* label;
    std::vector<Header> headers;
    bool passes;
};

TEST(RequestHandler, HostHeader) {
    const HostCase cases[] = {
        {"lower case with port", {{"Host", "local.autologin.example:13337"}}, true},
        {"upper-case name and value", {{"HOST", "LOCAL.AUTOLOGIN.EXAMPLE"}}, true},
        {"missing", {{"Content-Length", "19"}}, false},
        {"no headers at all", {}, false},
        {"other host", {{"Host", "www.autologin.example"}}, false},
        {"second of two passes",
         {{"Host", "www.autologin.example"}, {"host", "Local.Autologin.Example"}},
         true},
        {"contains the name anywhere", {{"Host", "x.local.autologin.example.y:1"}}, true},
        {"name must be Host exactly", {{"X-Host", "local.autologin.example"}}, false},
        {"name with trailing space", {{"Host ", "local.autologin.example"}}, false},
        {"name only partly matches", {{"Host", "local.autologin.exampl"}}, false},
    };
    const RequestHandler handler;
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Request request = make_request("auth=A&time=T&sig=S", c.headers);
        EXPECT_EQ(RequestHandler::check_host(request), c.passes);

        Reply reply = untouched_reply();
        const ParameterMap result = handler.handle_request(request, reply);
        EXPECT_EQ(result.empty(), !c.passes);
        expect_stock(reply, c.passes ? 200 : 400);
    }
}

TEST(RequestHandler, OriginHeader) {
    struct OriginCase {
        const char* label;
        std::vector<Header> origins;
        bool passes;
    };
    const OriginCase cases[] = {
        {"absent (a local client)", {}, true},
        {"our web site", {{"Origin", "https://www.autologin.example"}}, true},
        {"scheme and host in any case", {{"origin", "HTTPS://WWW.Autologin.Example"}}, true},
        {"another site", {{"Origin", "https://evil.example"}}, false},
        {"a sub-domain of ours", {{"Origin", "https://x.www.autologin.example"}}, false},
        {"our host over plain http", {{"Origin", "http://www.autologin.example"}}, false},
        {"a port written out", {{"Origin", "https://www.autologin.example:443"}}, false},
        {"opaque origin", {{"Origin", "null"}}, false},
        {"empty", {{"Origin", ""}}, false},
        {"a trailing slash", {{"Origin", "https://www.autologin.example/"}}, false},
        {"two, both ours",
         {{"Origin", "https://www.autologin.example"}, {"ORIGIN", "https://www.autologin.example"}},
         true},
        {"two, one foreign",
         {{"Origin", "https://www.autologin.example"}, {"Origin", "https://evil.example"}},
         false},
    };
    const RequestHandler handler;
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Header> headers{{"Host", "local.autologin.example:13337"}};
        headers.insert(headers.end(), c.origins.begin(), c.origins.end());
        const Request request = make_request("auth=A&time=T&sig=S", headers);
        EXPECT_EQ(RequestHandler::check_origin(request), c.passes);

        Reply reply = untouched_reply();
        const ParameterMap result = handler.handle_request(request, reply);
        const bool served = c.passes || !kCheckOrigin;
        EXPECT_EQ(result.empty(), !served);
        expect_stock(reply, served ? 200 : 400);
    }
}

TEST(RequestHandler, MethodPathAndVersionHaveNoInfluence) {
    const RequestHandler handler;
    for (const char* method : {"POST", "GET", "OPTIONS", "DELETE", "BREW"}) {
        for (const char* uri : {"/", "/any/path", "*", "/?auth=X&time=Y&sig=Z"}) {
            SCOPED_TRACE(std::string(method) + " " + uri);
            Request request = make_request("auth=A&time=T&sig=S");
            request.method = method;
            request.uri = uri;
            request.version_minor = 0;
            Reply reply;
            EXPECT_EQ(handler.handle_request(request, reply),
                      (ParameterMap{{"auth", "A"}, {"time", "T"}, {"sig", "S"}}));
            expect_stock(reply, 200);

            // Parameters in the query string alone are not parameters.
            request.body = "x";
            EXPECT_TRUE(handler.handle_request(request, reply).empty());
            expect_stock(reply, 400);
        }
    }
}

}  // namespace
}  // namespace autologin
