#include "command/command_dispatch.h"

#include <string>

#include "command/signature.h"

namespace autologin {

namespace {

// The parent reads one command per line and the line is printed with "%s": a CR or LF
// would let a value start a forged command line, a NUL would cut the value short.
bool safe_for_parent(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The parent reads auth up to the first comma of the line, so a comma inside it would let
// two different commands print the same line. The connect value is last and may hold any.
bool safe_auth(const std::string& auth) {
    return safe_for_parent(auth) && auth.find(',') == std::string::npos;
}

}  // namespace

void dispatch_command(CommandCallback callback, const ParameterMap& parameters, Reply& reply) {
    const std::string auth = parameters.at("auth");
    if (!verify_signature(auth, parameters.at("time"), parameters.at("sig"))) {
        reply = Reply::stock_reply(400);
        return;
    }

    const auto connect_entry = parameters.find("connect");
    const bool connect = connect_entry != parameters.end();
    const bool disconnect = parameters.contains("disconnect");
    const std::string connect_value = connect ? connect_entry->second : std::string();
    if (!safe_auth(auth) || !safe_for_parent(connect_value)) {
        reply = Reply::stock_reply(400);
        return;
    }

    const bool accepted = callback(auth, connect, disconnect, connect_value);

    // 200 for both verdicts: the page tells them apart by the content.
    reply.status = 200;
    reply.content = accepted ? kAnswerOk : kAnswerFailed;
    reply.set_standard_headers();
}

}  // namespace autologin
