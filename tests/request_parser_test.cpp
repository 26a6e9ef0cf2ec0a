#include "http/request_parser.h"

#include <climits>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace autologin {

void PrintTo(ParseResult result, std::ostream* os) {
    *os << (result == ParseResult::good  ? "good"
            : result == ParseResult::bad ? "bad"
                                         : "indeterminate");
}

namespace {

struct Outcome {
    ParseResult result = ParseResult::indeterminate;
    std::size_t consumed = 0;
    Request request;
};

// Feeds `text` to one parser in the pieces that `cuts` (ascending offsets) mark, the way a
// connection feeds its reads, and stops at the first final result.
Outcome parse_pieces(const std::string& text, const std::vector<std::size_t>& cuts = {}) {
    Outcome out;
    RequestParser parser;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (std::size_t end : ends) {
        auto [result, pos] = parser.parse(out.request, text.begin() + start, text.begin() + end);
        out.result = result;
        out.consumed = static_cast<std::size_t>(pos - text.begin());
        if (result != ParseResult::indeterminate)
            break;
        start = end;
    }
    return out;
}

// Everything a Request holds, in one comparable and printable string.
std::string describe(const Request& r) {
    std::string s = r.method + "|" + r.uri + "|" + std::to_string(r.version_major) + "." +
                    std::to_string(r.version_minor) + "|";
    for (const Header& h : r.headers)
        s += "<" + h.name + "=" + h.value + ">";
    return s + "|" + r.body;
}

// A request line and header lines around a five-byte body.
std::string with_headers(const std::string& lines) {
    return "POST / HTTP/1.1\r\n" + lines + "Content-Length: 5\r\n\r\nhello";
}

const std::string kValid =
    "POST /login?x=1 HTTP/1.1\r\n"
    "Host: local.example\r\n"
    "X-Folded: one\r\n"
    " \tmore\r\n"
    "Content-Length: 7\r\n"
    "\r\n"
    "a\r\n\0b=c"s;

TEST(RequestParser, ParsesValidRequestInOnePiece) {
    Outcome out = parse_pieces(kValid);
    ASSERT_EQ(out.result, ParseResult::good);
    EXPECT_EQ(out.consumed, kValid.size());
    const Request& r = out.request;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.uri, "/login?x=1");
    EXPECT_EQ(r.version_major, 1);
    EXPECT_EQ(r.version_minor, 1);
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].name, "Host");
    EXPECT_EQ(r.headers[0].value, "local.example");
    EXPECT_EQ(r.headers[1].name, "X-Folded");
    EXPECT_EQ(r.headers[1].value, "onemore");
    EXPECT_EQ(r.headers[2].name, "Content-Length");
    EXPECT_EQ(r.headers[2].value, "7");
    EXPECT_EQ(r.body, "a\r\n\0b=c"s);
}

TEST(RequestParser, ByteByByteIsIndeterminateUntilLastBodyByte) {
    RequestParser parser;
    Request request;
    for (std::size_t i = 0; i < kValid.size(); ++i) {
        const ParseResult expected =
            i + 1 == kValid.size() ? ParseResult::good : ParseResult::indeterminate;
        ASSERT_EQ(parser.consume(request, kValid[i]), expected) << "byte " << i;
    }
    EXPECT_EQ(describe(request), describe(parse_pieces(kValid).request));
}

TEST(RequestParser, AnySplitIntoTwoOrThreePiecesMatchesOnePiece) {
    const std::vector<std::string> texts = {
        kValid,
        kValid + "trailing bytes",
        with_headers("X: a\tb\r\n"),  // bad inside a header
        "GET / HTTP/1.1\r\nContent-Length: 201\r\n\r\n" + std::string(20, 'b'),  // bad at end
        "GET / HTTP/2147483648.1\r\n\r\n",                                       // bad version
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Outcome whole = parse_pieces(text);
        auto same = [&](const std::vector<std::size_t>& cuts) {
            const Outcome split = parse_pieces(text, cuts);
            return split.result == whole.result && split.consumed == whole.consumed &&
                   describe(split.request) == describe(whole.request);
        };
        for (std::size_t i = 0; i <= text.size(); ++i) {
            ASSERT_TRUE(same({i})) << "cut at " << i;
            for (std::size_t j = i; j <= text.size(); ++j)
                ASSERT_TRUE(same({i, j})) << "cuts at " << i << ", " << j;
        }
    }
}

TEST(RequestParser, ContentLengthDecidesTheBody) {
    struct Case {
        const char* name;
        std::string lines;  // header lines before the empty line
        ParseResult expected;
        std::size_t body_length;  // for good
    };
    const std::vector<Case> cases = {
        {"largest body", "Content-Length: 200\r\n", ParseResult::good, 200},
        {"one byte", "Content-Length: 1\r\n", ParseResult::good, 1},
        {"name in any case", "cONTENT-lENGTH: 3\r\n", ParseResult::good, 3},
        {"first of two wins", "Content-Length: 3\r\nContent-Length: 9\r\n", ParseResult::good, 3},
        {"trailing bytes ignored", "Content-Length: 12abc\r\n", ParseResult::good, 12},
        {"two spaces before value", "Content-Length:  7\r\n", ParseResult::good, 7},
        {"plus sign", "Content-Length: +9\r\n", ParseResult::good, 9},
        {"too long", "Content-Length: 201\r\n", ParseResult::bad, 0},
        {"zero", "Content-Length: 0\r\n", ParseResult::bad, 0},
        {"negative", "Content-Length: -5\r\n", ParseResult::bad, 0},
        {"no headers at all", "", ParseResult::bad, 0},
        {"other headers only", "Host: x\r\n", ParseResult::bad, 0},
        {"longer name", "Content-Length-X: 5\r\n", ParseResult::bad, 0},
        {"empty value", "Content-Length: \r\n", ParseResult::bad, 0},
        {"no digits", "Content-Length: abc\r\n", ParseResult::bad, 0},
        {"sign only", "Content-Length: -\r\n", ParseResult::bad, 0},
        {"two signs", "Content-Length: +-5\r\n", ParseResult::bad, 0},
        {"first unreadable, second ignored", "Content-Length: x\r\nContent-Length: 5\r\n",
         ParseResult::bad, 0},
        {"just past int", "Content-Length: 2147483648\r\n", ParseResult::bad, 0},
        {"2^32 + 5 not cut to 5", "Content-Length: 4294967301\r\n", ParseResult::bad, 0},
        {"-2^32 + 5 not cut to 5", "Content-Length: -4294967291\r\n", ParseResult::bad, 0},
        {"many digits", "Content-Length: 99999999999999999999999\r\n", ParseResult::bad, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = "POST / HTTP/1.1\r\n" + c.lines + "\r\n";
        const Outcome out = parse_pieces(head + std::string(300, 'b'));
        ASSERT_EQ(out.result, c.expected);
        if (c.expected == ParseResult::good) {
            EXPECT_EQ(out.request.body, std::string(c.body_length, 'b'));
            EXPECT_EQ(out.consumed, head.size() + c.body_length);
        } else {
            EXPECT_EQ(out.consumed, head.size()) << "refused at the end of the headers";
        }
    }
}

TEST(RequestParser, FindContentLengthConvertsOrReturnsZero) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"-5", -5},
        {"  +7x", 7},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"4294967301", 0},
        {"abc", 0},
        {"-", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        Request request;
        request.headers = {{"Host", "9"}, {"content-length", c.value}};
        EXPECT_EQ(RequestParser::find_content_length(request), c.expected) << c.value;
    }
    EXPECT_EQ(RequestParser::find_content_length(Request{}), 0);
}

TEST(RequestParser, RefusesMalformedRequests) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty method", " / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"separator in method", "PO?T / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"byte 0xC3 in method", "PO\xC3T / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"control byte in URI", "POST /\x01 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"lower-case protocol", "POST / http/1.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"version without dot", "POST / HTTP/11\r\nContent-Length: 5\r\n\r\nhello"},
        {"version without major", "POST / HTTP/.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"version without minor", "POST / HTTP/1.\r\nContent-Length: 5\r\n\r\nhello"},
        {"major overflows", "POST / HTTP/2147483648.1\r\nContent-Length: 5\r\n\r\nhello"},
        {"minor overflows", "POST / HTTP/1.2147483648\r\nContent-Length: 5\r\n\r\nhello"},
        {"many version digits", "POST / HTTP/1.99999999999999999999\r\nContent-Length: 5\r\n\r\nh"},
        {"bare LF after request line", "POST / HTTP/1.1\nContent-Length: 5\r\n\r\nhello"},
        {"bare LF ending headers", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\nhello"},
        {"bare LF after header", with_headers("X: a\n")},
        {"no space after colon", with_headers("X:a\r\n")},
        {"no colon", with_headers("X\r\n")},
        {"empty name", with_headers(": a\r\n")},
        {"space in name", with_headers("X Y: a\r\n")},
        {"SP at first header line", "POST / HTTP/1.1\r\n X: a\r\nContent-Length: 5\r\n\r\nhello"},
        {"HT at first header line", "POST / HTTP/1.1\r\n\tX: a\r\nContent-Length: 5\r\n\r\nhello"},
        {"HT in value", with_headers("X: a\tb\r\n")},
        {"control byte in continuation", with_headers("X: a\r\n \x01\r\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_pieces(c.text).result, ParseResult::bad) << c.name;
}

TEST(RequestParser, RecordsRequestLine) {
    struct Case {
        std::string line;
        std::string method;
        std::string uri;
        int major;
        int minor;
    };
    const Case cases[] = {
        {"GET /p?a=b;c=(d)@[e]{f}\xC3\xA9\xFF HTTP/1.0", "GET", "/p?a=b;c=(d)@[e]{f}\xC3\xA9\xFF",
         1, 0},
        {"POST  HTTP/1.1", "POST", "", 1, 1},
        {"M-SEARCH * HTTP/10.25", "M-SEARCH", "*", 10, 25},
        {"GET / HTTP/2147483647.2147483647", "GET", "/", INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome out = parse_pieces(c.line + "\r\nContent-Length: 5\r\n\r\nhello");
        ASSERT_EQ(out.result, ParseResult::good);
        EXPECT_EQ(out.request.method, c.method);
        EXPECT_EQ(out.request.uri, c.uri);
        EXPECT_EQ(out.request.version_major, c.major);
        EXPECT_EQ(out.request.version_minor, c.minor);
    }
}

TEST(RequestParser, RecordsHeaderValues) {
    struct Case {
        std::string lines;
        std::string value;
    };
    const Case cases[] = {
        {"X:  a\r\n", " a"},
        {"X: one\r\n more\r\n", "onemore"},
        {"X: one\r\n\t \tmore\r\n again\r\n", "onemoreagain"},
        {"X: one\r\n \r\n", "one"},
        {"X: \r\n", ""},
        {"X: caf\xC3\xA9 \xFF\r\n", "caf\xC3\xA9 \xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const Outcome out = parse_pieces(with_headers(c.lines));
        ASSERT_EQ(out.result, ParseResult::good);
        ASSERT_EQ(out.request.headers.size(), 2u);
        EXPECT_EQ(out.request.headers[0].name, "X");
        EXPECT_EQ(out.request.headers[0].value, c.value);
    }
}

TEST(RequestParser, BoundsRequestLineAndHeaders) {
    const std::string start = "POST / HTTP/1.1\r\nContent-Length: 5\r\nX: ";
    const std::string end = "\r\n\r\n";
    const std::size_t limit = RequestParser::kMaxHeaderBytes;
    const std::string exact = start + std::string(limit - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(exact.size(), limit);

    const Outcome at_limit = parse_pieces(exact + "hello");
    EXPECT_EQ(at_limit.result, ParseResult::good) << "body bytes do not count";
    EXPECT_EQ(at_limit.request.body, "hello");

    const std::string over = start + std::string(limit - start.size() - end.size() + 1, 'a') + end;
    const Outcome past_limit = parse_pieces(over + "hello");
    EXPECT_EQ(past_limit.result, ParseResult::bad);
    EXPECT_EQ(past_limit.consumed, limit + 1);

    // Without the bound an endless request line would be indeterminate forever.
    const Outcome long_uri = parse_pieces("GET /" + std::string(2 * limit, 'u'));
    EXPECT_EQ(long_uri.result, ParseResult::bad);
    EXPECT_EQ(long_uri.consumed, limit + 1);
}

TEST(RequestParser, StopsAtTheLastAnnouncedBodyByte) {
    const std::string text = with_headers("") + "!";
    const Outcome out = parse_pieces(text);
    ASSERT_EQ(out.result, ParseResult::good);
    EXPECT_EQ(out.consumed, text.size() - 1);
    EXPECT_EQ(out.request.body, "hello");
}

}  // namespace
}  // namespace autologin
