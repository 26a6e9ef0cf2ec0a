// Parameter parsing, validation and the request handler's verdict on arbitrary bodies and
// header values: no crash, only the admitted shapes pass, the verdict follows the Host,
// Origin and shape rules, and the reply always matches the map (stock 200 with a validated
// map, or stock 400 with an empty one).
//
// Input: byte 0 = flags, byte 1 = length n of a fuzzed header value, then n bytes of that
// value, then the body.
//   flag 0x01: a Host header with our name in lower case and a port
//   flag 0x02: a header with the fuzzed value, named "Host" (or "Origin" with flag 0x04)
//   flag 0x08: that header's name in odd letter case
//   flag 0x10: the fuzzed header comes first
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "command/request_handler.h"
#include "config.h"
#include "expected_reply.h"
#include "fuzz_check.h"

namespace {

using autologin::Header;
using autologin::ParameterMap;
using autologin::Reply;
using autologin::Request;
using autologin::RequestHandler;
using autologin::fuzz::expected_stock;
using autologin::fuzz::same_reply;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool trimmed(const std::string& text) {
    return text.empty() || (!is_space(text.front()) && !is_space(text.back()));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

std::set<std::string> names_of(const ParameterMap& parameters) {
    std::set<std::string> names;
    for (const auto& entry : parameters)
        names.insert(entry.first);
    return names;
}

bool admitted_shape(const ParameterMap& parameters) {
    static const std::set<std::set<std::string>> kShapes = {
        {"auth", "time", "sig"},
        {"auth", "time", "sig", "connect"},
        {"auth", "time", "sig", "disconnect"},
    };
    return kShapes.contains(names_of(parameters));
}

bool names_this_host(const Request& request) {
    const std::string host = lower(autologin::kHostName);
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const Header& h) {
        return lower(h.name) == "host" && lower(h.value).find(host) != std::string::npos;
    });
}

// No Origin header, or only ones naming our web site in any letter case.
bool origin_admitted(const Request& request) {
    const std::string origin = lower(autologin::kWebOrigin);
    return !autologin::kCheckOrigin ||
           std::all_of(request.headers.begin(), request.headers.end(), [&](const Header& h) {
               return lower(h.name) != "origin" || lower(h.value) == origin;
           });
}

void check_parse(const std::string& body, const ParameterMap& parameters) {
    const std::size_t pieces = 1 + std::count(body.begin(), body.end(), '&');
    FUZZ_CHECK(parameters.size() <= pieces, "more parameters than pieces");
    for (const auto& [name, value] : parameters) {
        for (const std::string* text : {&name, &value}) {
            FUZZ_CHECK(text->find_first_of("&=") == std::string::npos,
                       "a separator inside a name or value");
            FUZZ_CHECK(trimmed(*text), "white space around a name or value");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t value_length = std::min<std::size_t>(data[1], size - 2);
    const char* const text = reinterpret_cast<const char*>(data) + 2;
    const std::string value(text, value_length);
    const std::string body(text + value_length, size - 2 - value_length);

    Request request;
    request.method = "POST";
    request.uri = "/";
    request.version_major = 1;
    request.version_minor = 1;
    if (flags & 0x01)
        request.headers.push_back({"Host", lower(autologin::kHostName) + ":13337"});
    if (flags & 0x02) {
        std::string name = (flags & 0x04) ? "Origin" : "Host";
        if (flags & 0x08) {
            for (std::size_t i = 0; i < name.size(); i += 2)
                name[i] = static_cast<char>(name[i] ^ 0x20);  // letters only: flips the case
        }
        const Header header{name, value};
        if (flags & 0x10)
            request.headers.insert(request.headers.begin(), header);
        else
            request.headers.push_back(header);
    }
    request.body = body;

    const ParameterMap parameters = RequestHandler::parse_parameters(body);
    check_parse(body, parameters);
    const bool valid = RequestHandler::validate_parameters(parameters);
    FUZZ_CHECK(valid == admitted_shape(parameters), "validation disagrees with the shapes");
    FUZZ_CHECK(RequestHandler::check_host(request) == names_this_host(request),
               "Host check disagrees");

    Reply reply;
    reply.status = 999;  // neither outcome leaves this
    const ParameterMap result = RequestHandler().handle_request(request, reply);
    const bool acceptable = names_this_host(request) && origin_admitted(request) && valid;
    if (same_reply(reply, expected_stock(200))) {
        FUZZ_CHECK(acceptable, "stock 200 for a request to refuse");
        FUZZ_CHECK(result == parameters, "stock 200 without the parsed map");
    } else {
        FUZZ_CHECK(same_reply(reply, expected_stock(400)), "reply neither stock 200 nor 400");
        FUZZ_CHECK(result.empty(), "stock 400 with a non-empty map");
        FUZZ_CHECK(!acceptable, "stock 400 for a valid request");
    }
    return 0;
}
