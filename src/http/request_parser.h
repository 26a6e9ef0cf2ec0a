// Incremental parser for one HTTP request with a small body. Bytes may arrive in chunks
// of any size; the parser keeps its state between them.
#pragma once

#include <cstddef>
#include <utility>

#include "http/request.h"

namespace autologin {

enum class ParseResult { good, bad, indeterminate };

class RequestParser {
public:
    RequestParser() = default;

    // Feeds [begin, end) until the request is complete or refused. Returns the result and
    // the position just after the last byte consumed.
    template <typename InputIterator>
    std::pair<ParseResult, InputIterator> parse(Request& request, InputIterator begin,
                                                InputIterator end) {
        while (begin != end) {
            ParseResult result = consume(request, *begin++);
            if (result != ParseResult::indeterminate)
                return {result, begin};
        }
        return {ParseResult::indeterminate, begin};
    }

    // One step of the state machine.
    ParseResult consume(Request& request, char input);

    // The value of the first Content-Length header (name in any case); 0 when there is
    // none or its value is not a number that fits an int.
    static int find_content_length(const Request& request);

    // Request line and header section together may not exceed this many bytes.
    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

private:
    enum State {
        MethodStart,
        Method,
        Uri,
        VersionH,
        VersionT1,
        VersionT2,
        VersionP,
        VersionSlash,
        MajorStart,
        Major,
        MinorStart,
        Minor,
        RequestLineLf,
        HeaderLineStart,
        HeaderContinuation,
        HeaderName,
        BeforeValue,
        HeaderValue,
        HeaderLf,
        HeadersEndLf,
        Body,
    };

    State state_ = MethodStart;
    int max_body_length_ = 200;
    int body_remaining_ = 0;
    // Bytes consumed before Body, checked against kMaxHeaderBytes.
    std::size_t header_bytes_ = 0;
};

}  // namespace autologin
