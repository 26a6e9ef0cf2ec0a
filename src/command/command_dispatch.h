// The last stage of a request: verify the signature, hand the command to the parent and
// turn the verdict into the JSON answer.
#pragma once

#include "app/parent_channel.h"
#include "command/parameter_map.h"
#include "http/reply.h"

namespace autologin {

inline constexpr char kAnswerOk[] = "{\"status\":\"OK\"}";
inline constexpr char kAnswerFailed[] = "{\"status\":\"Failed\"}";

// `parameters` has passed RequestHandler; `reply` holds the stock 200 on entry and the
// final answer on return. A wrong signature, or a CR, LF or NUL in the auth or connect
// value (which would break the parent's line protocol), gives the stock 400 and the
// callback is not called.
void dispatch_command(CommandCallback callback, const ParameterMap& parameters, Reply& reply);

}  // namespace autologin
