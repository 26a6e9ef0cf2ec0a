#include "http/request_parser.h"

#include <climits>
#include <cstdint>
#include <string>

#include "http/ascii.h"

namespace autologin {

namespace {

// Bytes are classified as signed char: 128..255 are negative, so they are neither
// token characters nor control characters.
bool is_char(int c) {
    return c >= 0 && c <= 127;
}

bool is_ctl(int c) {
    return (c >= 0 && c <= 31) || c == 127;
}

bool is_separator(int c) {
    switch (c) {
        case '\t':
        case ' ':
        case '"':
        case '(':
        case ')':
        case ',':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool is_token(int c) {
    return is_char(c) && !is_ctl(c) && !is_separator(c);
}

// Adds one decimal digit to a version number. Refuses exactly the digits that would take
// the number past INT_MAX, since signed overflow is undefined.
bool accumulate(int& number, int c) {
    const int digit = c - '0';
    if (number > (INT_MAX - digit) / 10)
        return false;
    number = number * 10 + digit;
    return true;
}

}  // namespace

int RequestParser::find_content_length(const Request& request) {
    for (const Header& header : request.headers) {
        if (!equals_ignoring_case(header.name, "Content-Length"))
            continue;

        const std::string& value = header.value;
        std::string::size_type i = 0;
        while (i < value.size() && is_space_ascii(value[i]))
            ++i;
        bool negative = false;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
            negative = value[i] == '-';
            ++i;
        }
        if (i == value.size() || !is_digit(value[i]))
            return 0;

        // A number out of int range is unreadable, never cut down to 32 bits; 64 bits hold
        // every magnitude up to one digit past the limit.
        const std::int64_t limit = negative ? -std::int64_t{INT_MIN} : INT_MAX;
        std::int64_t magnitude = 0;
        for (; i < value.size() && is_digit(value[i]); ++i) {
            magnitude = magnitude * 10 + (value[i] - '0');
            if (magnitude > limit)
                return 0;
        }
        return static_cast<int>(negative ? -magnitude : magnitude);
    }
    return 0;
}

ParseResult RequestParser::consume(Request& request, char input) {
    const int c = static_cast<signed char>(input);
    constexpr ParseResult bad = ParseResult::bad;
    constexpr ParseResult more = ParseResult::indeterminate;

    // The body is bounded separately; everything before it is bounded here so that an
    // endless request line or header section cannot grow memory without limit.
    if (state_ != Body && ++header_bytes_ > kMaxHeaderBytes)
        return bad;

    // Many states accept exactly one byte and move on.
    const auto expect = [&](char wanted, State next) {
        if (input != wanted)
            return bad;
        state_ = next;
        return more;
    };

    switch (state_) {
        case MethodStart:
            if (!is_token(c))
                return bad;
            request.method.push_back(input);
            state_ = Method;
            return more;
        case Method:
            if (c == ' ') {
                state_ = Uri;
                return more;
            }
            if (!is_token(c))
                return bad;
            request.method.push_back(input);
            return more;
        case Uri:
            if (c == ' ') {
                state_ = VersionH;
                return more;
            }
            if (is_ctl(c))
                return bad;
            request.uri.push_back(input);
            return more;
        case VersionH:
            return expect('H', VersionT1);
        case VersionT1:
            return expect('T', VersionT2);
        case VersionT2:
            return expect('T', VersionP);
        case VersionP:
            return expect('P', VersionSlash);
        case VersionSlash:
            if (c != '/')
                return bad;
            request.version_major = 0;
            request.version_minor = 0;
            state_ = MajorStart;
            return more;
        case MajorStart:
            if (!is_digit(c) || !accumulate(request.version_major, c))
                return bad;
            state_ = Major;
            return more;
        case Major:
            if (c == '.') {
                state_ = MinorStart;
                return more;
            }
            if (!is_digit(c) || !accumulate(request.version_major, c))
                return bad;
            return more;
        case MinorStart:
            if (!is_digit(c) || !accumulate(request.version_minor, c))
                return bad;
            state_ = Minor;
            return more;
        case Minor:
            if (c == '\r') {
                state_ = RequestLineLf;
                return more;
            }
            if (!is_digit(c) || !accumulate(request.version_minor, c))
                return bad;
            return more;
        case RequestLineLf:
            return expect('\n', HeaderLineStart);
        case HeaderLineStart:
            if (c == '\r') {
                state_ = HeadersEndLf;
                return more;
            }
            if ((c == ' ' || c == '\t') && !request.headers.empty()) {
                state_ = HeaderContinuation;
                return more;
            }
            if (!is_token(c))
                return bad;
            request.headers.push_back(Header{});
            request.headers.back().name.push_back(input);
            state_ = HeaderName;
            return more;
        case HeaderContinuation:
            if (c == ' ' || c == '\t')
                return more;
            if (c == '\r') {
                state_ = HeaderLf;
                return more;
            }
            if (is_ctl(c))
                return bad;
            request.headers.back().value.push_back(input);
            state_ = HeaderValue;
            return more;
        case HeaderName:
            if (c == ':') {
                state_ = BeforeValue;
                return more;
            }
            if (!is_token(c))
                return bad;
            request.headers.back().name.push_back(input);
            return more;
        case BeforeValue:
            return expect(' ', HeaderValue);
        case HeaderValue:
            if (c == '\r') {
                state_ = HeaderLf;
                return more;
            }
            if (is_ctl(c))
                return bad;
            request.headers.back().value.push_back(input);
            return more;
        case HeaderLf:
            return expect('\n', HeaderLineStart);
        case HeadersEndLf:
            if (c != '\n')
                return bad;
            // A missing or unreadable Content-Length reads as 0 and is refused with the
            // out-of-range lengths.
            body_remaining_ = find_content_length(request);
            if (body_remaining_ <= 0 || body_remaining_ > max_body_length_)
                return bad;
            state_ = Body;
            return more;
        case Body:
            request.body.push_back(input);
            return --body_remaining_ == 0 ? ParseResult::good : more;
    }
    return bad;
}

}  // namespace autologin
