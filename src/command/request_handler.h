// Decides whether a well-formed request is a command for us and turns its body into
// parameters of one admitted shape.
#pragma once

#include <string>

#include "command/parameter_map.h"
#include "http/reply.h"
#include "http/request.h"

namespace autologin {

class RequestHandler {
public:
    // Leaves the stock 200 in `reply` and returns the parameters, or leaves the stock 400
    // and returns an empty map.
    ParameterMap handle_request(const Request& request, Reply& reply) const;

    // A Host header (any case) whose value contains our host name.
    static bool check_host(const Request& request);

    // No Origin header, or every Origin header naming our web site (scheme and host in any
    // letter case, the port as written). Browsers send Origin on every cross-origin POST.
    static bool check_origin(const Request& request);

    // Splits "name=value&..." without any decoding; see the definition for the details.
    static ParameterMap parse_parameters(const std::string& body);

    // {auth, time, sig}, optionally with exactly one of connect or disconnect.
    static bool validate_parameters(const ParameterMap& parameters);
};

}  // namespace autologin
