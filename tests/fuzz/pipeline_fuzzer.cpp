// The whole decision for a request, as the connection makes it once the parser is done:
// rate limiter, request handler, command dispatch, with a stub parent that records calls.
// Checked: the parent hears only commands with a correct signature, every CMD line is one
// whole line, and every reply is one of the four the service sends.
//
// Input: byte 0 = flags, then requests back to back (each starts where the parser stopped
// on the previous one, as if on a new connection; at most 8).
//   flag 0x01: replace the value of every "sig" piece of the body (or append one) with the
//              correct signature for the body's auth and time, so valid commands are reached
//   flag 0x02: write that signature in upper case
//   flag 0x04: the parent answers "true" (else "false")
//   flag 0x08: one byte before each request moves the clock on by 8 ms per unit; without it
//              the clock moves 1001 ms per request and the limiter never refuses

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "command/command_dispatch.h"
#include "command/request_handler.h"
#include "command/signature.h"
#include "config.h"
#include "expected_reply.h"
#include "tools/client/request.h"
#include "fuzz_check.h"
#include "http/rate_limiter.h"
#include "http/request_parser.h"

namespace {

using autologin::ParameterMap;
using autologin::ParseResult;
using autologin::RateLimiter;
using autologin::Reply;
using autologin::Request;
using autologin::RequestHandler;
using autologin::RequestParser;
using autologin::fuzz::expected_answer;
using autologin::fuzz::expected_stock;
using autologin::fuzz::same_reply;

constexpr int kMaxRequests = 8;

// ---- the parent's side: console output is captured, calls are recorded ----

std::string console_output;

ssize_t capture_write(void*, const char* data, std::size_t size) {
    console_output.append(data, size);
    return static_cast<ssize_t>(size);
}

struct Call {
    std::string auth;
    bool connect;
    bool disconnect;
    std::string connect_value;
    std::string line;  // what reached standard output
};

std::vector<Call> calls;
bool verdict = false;

// Prints the command line the way the program's relay does and answers at once.
bool stub_parent(std::string auth, bool connect, bool disconnect, std::string connectValue) {
    console_output.clear();
    autologin::console_line("CMD: %s,%d,%d,%s\n", auth.c_str(), connect ? 1 : 0, disconnect ? 1 : 0,
                            connectValue.c_str());
    calls.push_back({auth, connect, disconnect, connectValue, console_output});
    return verdict;
}

// ---- independent helpers ----

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

bool signature_correct(const ParameterMap& parameters) {
    return lower(parameters.at("sig")) ==
           autologin::sign(parameters.at("auth"), parameters.at("time"), autologin::kSigningSecret);
}

bool safe_line_value(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The parent reads auth up to the line's first comma.
bool safe_auth(const std::string& auth) {
    return safe_line_value(auth) && auth.find(',') == std::string::npos;
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Puts the correct signature for the body's auth and time into every "sig" piece.
std::string sign_body(const std::string& body, bool upper_case) {
    const ParameterMap parameters = RequestHandler::parse_parameters(body);
    const auto auth = parameters.find("auth");
    const auto time = parameters.find("time");
    if (auth == parameters.end() || time == parameters.end())
        return body;
    std::string sig = autologin::sign(auth->second, time->second, autologin::kSigningSecret);
    if (upper_case)
        std::transform(sig.begin(), sig.end(), sig.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });

    std::string signed_body;
    bool replaced = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        std::string piece = body.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos && piece.find('=', equals + 1) == std::string::npos &&
            trim(std::string_view(piece).substr(0, equals)) == "sig") {
            piece = piece.substr(0, equals + 1) + sig;
            replaced = true;
        }
        signed_body += piece;
        if (end == body.size())
            break;
        signed_body += '&';
        start = end + 1;
    }
    return replaced ? signed_body : signed_body + "&sig=" + sig;
}

// What the limiter must decide on a clock that never goes back: admit when fewer than 3
// admissions lie within the last 1000 ms.
class LimiterModel {
public:
    bool allow(std::int64_t now) {
        while (!admitted_.empty() && now - admitted_.front() > 1000)
            admitted_.pop_front();
        if (admitted_.size() >= 3)
            return false;
        admitted_.push_back(now);
        return true;
    }

private:
    std::deque<std::int64_t> admitted_;
};

std::int64_t now_ms = 0;

bool foreign_origin(const Request& request) {
    const std::string origin = lower(autologin::kWebOrigin);
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return lower(header.name) == "origin" && lower(header.value) != origin;
    });
}

void check_call(const Call& call, const Request& request, const ParameterMap& parameters) {
    FUZZ_CHECK(!autologin::kCheckOrigin || !foreign_origin(request),
               "parent called for a request from another web site");
    FUZZ_CHECK(autologin::verify_signature(parameters.at("auth"), parameters.at("time"),
                                           parameters.at("sig")),
               "parent called for a request that verify_signature refuses");
    FUZZ_CHECK(signature_correct(parameters), "parent called for a wrong signature");

    const bool connect = parameters.contains("connect");
    FUZZ_CHECK(call.auth == parameters.at("auth"), "auth differs from the parameter");
    FUZZ_CHECK(call.connect == connect, "connect flag differs from the parameters");
    FUZZ_CHECK(call.disconnect == parameters.contains("disconnect"),
               "disconnect flag differs from the parameters");
    FUZZ_CHECK(call.connect_value == (connect ? parameters.at("connect") : std::string()),
               "connect value differs from the parameter");

    const std::string whole = "CMD: " + call.auth + "," + (call.connect ? "1" : "0") + "," +
                              (call.disconnect ? "1" : "0") + "," + call.connect_value + "\n";
    FUZZ_CHECK(call.line == whole, "CMD line cut short (NUL in a value)");
    FUZZ_CHECK(call.line.find_first_of("\r\n") == call.line.size() - 1,
               "CR or LF inside a CMD line");
    FUZZ_CHECK(call.auth.find(',') == std::string::npos,
               "comma in auth: two commands could print the same CMD line");
}

// One request that the parser found complete: the connection's serve step, then the checks.
void serve(Request& request, RateLimiter& limiter, LimiterModel& model, std::uint8_t flags) {
    if (flags & 0x01)
        request.body = sign_body(request.body, flags & 0x02);

    calls.clear();
    Reply reply;
    ParameterMap parameters;
    const bool admitted = limiter.allow();
    FUZZ_CHECK(admitted == model.allow(now_ms), "rate limiter verdict wrong");
    if (!admitted) {
        reply = Reply::stock_reply(429);
    } else {
        parameters = RequestHandler().handle_request(request, reply);
        if (reply.status != 400)
            dispatch_command(&stub_parent, parameters, reply);
    }

    FUZZ_CHECK(calls.size() <= 1, "parent called more than once for one request");
    if (!calls.empty())
        check_call(calls.front(), request, parameters);

    if (same_reply(reply, expected_answer(true)) || same_reply(reply, expected_answer(false))) {
        FUZZ_CHECK(calls.size() == 1, "a command answer without asking the parent");
        FUZZ_CHECK(same_reply(reply, expected_answer(verdict)), "answer differs from verdict");
        return;
    }
    FUZZ_CHECK(calls.empty(), "parent called but the reply is not its answer");
    if (!admitted) {
        FUZZ_CHECK(same_reply(reply, expected_stock(429)), "refused without the stock 429");
        return;
    }
    FUZZ_CHECK(same_reply(reply, expected_stock(400)), "reply is none of the four");
    // A signed, admitted command with values safe for the line protocol must reach the parent.
    const bool refused_earlier = parameters.empty();
    FUZZ_CHECK(refused_earlier || !signature_correct(parameters) ||
                   !safe_auth(parameters.at("auth")) ||
                   !safe_line_value(parameters.contains("connect") ? parameters.at("connect")
                                                                   : std::string()),
               "a valid command was refused");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static cookie_io_functions_t functions{nullptr, &capture_write, nullptr, nullptr};
    std::FILE* capture = fopencookie(nullptr, "w", functions);
    std::setvbuf(capture, nullptr, _IONBF, 0);
    autologin::redirect_console(capture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    verdict = (flags & 0x04) != 0;
    now_ms = 1'000'000;
    RateLimiter limiter(1000, 3, [] { return now_ms; });
    LimiterModel model;

    const char* position = reinterpret_cast<const char*>(data) + 1;
    const char* const end = reinterpret_cast<const char*>(data) + size;
    for (int n = 0; n < kMaxRequests && position != end; ++n) {
        if (flags & 0x08)
            now_ms += 8 * static_cast<unsigned char>(*position++);
        else
            now_ms += 1001;

        RequestParser parser;
        Request request;
        const auto [result, next] = parser.parse(request, position, end);
        position = next;
        if (result == ParseResult::indeterminate)
            break;  // the client would still be sending
        if (result == ParseResult::good)
            serve(request, limiter, model, flags);
        // `bad` is answered with the stock 400 before the limiter or the parent see anything.
    }
    return 0;
}
