#include "command/request_handler.h"

#include <string_view>
#include <vector>

#include "config.h"
#include "http/ascii.h"

namespace autologin {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space_ascii(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space_ascii(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits at every `separator`; adjacent separators give empty tokens, never merged.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

ParameterMap RequestHandler::handle_request(const Request& request, Reply& reply) const {
    if (!check_host(request)) {
        reply = Reply::stock_reply(400);
        return {};
    }
    // CORS only stops a foreign page from reading our answer, not from sending the command,
    // and a signed command can be replayed: so a page of any other site is refused here.
    if (kCheckOrigin && !check_origin(request)) {
        reply = Reply::stock_reply(400);
        return {};
    }
    ParameterMap parameters = parse_parameters(request.body);
    if (!validate_parameters(parameters)) {
        reply = Reply::stock_reply(400);
        return {};
    }
    reply = Reply::stock_reply(200);
    return parameters;
}

bool RequestHandler::check_host(const Request& request) {
    for (const Header& header : request.headers) {
        if (equals_ignoring_case(header.name, "Host") &&
            to_upper_ascii(header.value).find(kHostName) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool RequestHandler::check_origin(const Request& request) {
    for (const Header& header : request.headers) {
        if (equals_ignoring_case(header.name, "Origin") &&
            !equals_ignoring_case(header.value, kWebOrigin)) {
            return false;
        }
    }
    return true;
}

ParameterMap RequestHandler::parse_parameters(const std::string& body) {
    ParameterMap parameters;
    for (std::string_view piece : split(body, '&')) {
        const std::vector<std::string_view> tokens = split(trim(piece), '=');
        if (tokens.size() == 1) {
            parameters[std::string(trim(tokens[0]))].clear();
        } else if (tokens.size() == 2) {
            parameters[std::string(trim(tokens[0]))] = std::string(trim(tokens[1]));
        }
        // Two or more '=' in one piece: the piece is dropped as a whole.
    }
    return parameters;
}

bool RequestHandler::validate_parameters(const ParameterMap& parameters) {
    const std::size_t size = parameters.size();
    if (size != 3 && size != 4) {
        return false;
    }
    if (!parameters.contains("auth") || !parameters.contains("time") ||
        !parameters.contains("sig")) {
        return false;
    }
    return size == 3 || parameters.contains("connect") || parameters.contains("disconnect");
}

}  // namespace autologin
