// The request parser must give the same answer however the bytes are cut into reads, and a
// `good` request must respect the body and header-section bounds.
//
// Input: byte 0 = control (low nibble: number of chunk-size bytes; high nibble: padding
// factor), then 2 bytes of padding position and length if padding is on, then the chunk
// sizes, then the request bytes. Padding repeats a piece of the request in place so that
// the fuzzer reaches the 16 KiB header bound without growing inputs that far itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/request_parser.h"

namespace {

using autologin::Header;
using autologin::ParseResult;
using autologin::Request;
using autologin::RequestParser;

struct Outcome {
    ParseResult result = ParseResult::indeterminate;
    std::size_t consumed = 0;
    Request request;
};

// Feeds `payload` in chunks whose sizes cycle through `sizes`, stopping at the first answer,
// as the connection does with its reads. A size of 0 feeds an empty range.
Outcome parse_in_chunks(const std::string& payload, const std::vector<std::size_t>& sizes) {
    RequestParser parser;
    Outcome outcome;
    const char* const data = payload.data();
    std::size_t next_size = 0;
    while (outcome.consumed < payload.size()) {
        const std::size_t left = payload.size() - outcome.consumed;
        const std::size_t size = std::min(sizes[next_size++ % sizes.size()], left);
        const char* const begin = data + outcome.consumed;
        const auto [result, position] = parser.parse(outcome.request, begin, begin + size);
        FUZZ_CHECK(position >= begin && position <= begin + size, "position outside the chunk");
        FUZZ_CHECK(result != ParseResult::indeterminate || position == begin + size,
                   "indeterminate before the chunk was used up");
        FUZZ_CHECK(result == ParseResult::indeterminate || position > begin,
                   "an answer without consuming a byte");
        outcome.consumed = static_cast<std::size_t>(position - data);
        if (result != ParseResult::indeterminate) {
            outcome.result = result;
            return outcome;
        }
    }
    return outcome;
}

bool same_request(const Request& a, const Request& b) {
    if (a.method != b.method || a.uri != b.uri || a.version_major != b.version_major ||
        a.version_minor != b.version_minor || a.body != b.body ||
        a.headers.size() != b.headers.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value)
            return false;
    }
    return true;
}

bool is_ctl(unsigned char c) {
    return c <= 31 || c == 127;
}

bool is_token(unsigned char c) {
    static constexpr std::string_view kSeparators = "\t \"(),/:;<=>?@[\\]{}";
    return c < 128 && !is_ctl(c) && kSeparators.find(static_cast<char>(c)) == kSeparators.npos;
}

bool all_of(const std::string& text, bool (*predicate)(unsigned char)) {
    return std::all_of(text.begin(), text.end(),
                       [predicate](char c) { return predicate(static_cast<unsigned char>(c)); });
}

bool no_ctl(unsigned char c) {
    return !is_ctl(c);
}

// What the rest of the system may rely on, whatever the result: only token characters in
// names, no control bytes (so no CR or LF) in the URI or in header values.
void check_fields(const Request& request) {
    FUZZ_CHECK(all_of(request.method, is_token), "method holds a non-token byte");
    FUZZ_CHECK(all_of(request.uri, no_ctl), "URI holds a control byte");
    for (const Header& header : request.headers) {
        FUZZ_CHECK(!header.name.empty(), "empty header name");
        FUZZ_CHECK(all_of(header.name, is_token), "header name holds a non-token byte");
        FUZZ_CHECK(all_of(header.value, no_ctl), "header value holds a control byte");
    }
}

void check_bounds(const std::string& payload, const Outcome& outcome) {
    const Request& request = outcome.request;
    FUZZ_CHECK(outcome.consumed >= request.body.size(), "body longer than the bytes consumed");
    const std::size_t header_bytes = outcome.consumed - request.body.size();
    // `bad` may be the byte that crosses the bound.
    const std::size_t header_limit =
        RequestParser::kMaxHeaderBytes + (outcome.result == ParseResult::bad ? 1 : 0);
    FUZZ_CHECK(header_bytes <= header_limit, "header section beyond 16 KiB");

    if (outcome.result == ParseResult::indeterminate)
        FUZZ_CHECK(outcome.consumed == payload.size(), "indeterminate with bytes left");
    if (outcome.result != ParseResult::good)
        return;
    const int content_length = RequestParser::find_content_length(request);
    FUZZ_CHECK(request.body.size() >= 1 && request.body.size() <= 200, "body not 1..200 bytes");
    FUZZ_CHECK(static_cast<int>(request.body.size()) == content_length,
               "body length differs from Content-Length");
    FUZZ_CHECK(payload.compare(header_bytes, request.body.size(), request.body) == 0,
               "body differs from the bytes that end the request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t at = 0;
    const std::size_t size_count = data[at] & 0x0f;
    const std::size_t padding_factor = data[at] >> 4;
    ++at;
    std::size_t pad_position = 0;
    std::size_t pad_length = 0;
    if (padding_factor != 0) {
        if (size - at < 2)
            return 0;
        pad_position = data[at];
        pad_length = 1 + data[at + 1] % 64;
        at += 2;
    }
    if (size - at < size_count)
        return 0;
    std::vector<std::size_t> sizes(data + at, data + at + size_count);
    at += size_count;

    std::string payload(reinterpret_cast<const char*>(data) + at, size - at);
    if (padding_factor != 0 && pad_position < payload.size()) {
        const std::string piece = payload.substr(pad_position, pad_length);
        std::string padding;
        while (padding.size() < padding_factor * 1200)
            padding += piece;
        payload.insert(pad_position + piece.size(), padding);
    }

    Outcome whole = parse_in_chunks(payload, {payload.size()});
    check_fields(whole.request);
    check_bounds(payload, whole);

    // Empty chunk sizes alone would never move on; they still get fed between the others.
    if (std::all_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s == 0; }))
        sizes.push_back(1);
    for (const std::vector<std::size_t>& split : {sizes, std::vector<std::size_t>{1}}) {
        const Outcome pieces = parse_in_chunks(payload, split);
        FUZZ_CHECK(pieces.result == whole.result, "result depends on the split");
        FUZZ_CHECK(pieces.consumed == whole.consumed, "consumed position depends on the split");
        FUZZ_CHECK(same_request(pieces.request, whole.request), "request depends on the split");
    }
    return 0;
}
