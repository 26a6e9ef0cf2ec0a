#include "autologin/parent/command.h"

namespace autologin::parent {

namespace {

const std::string kCommandPrefix = "CMD: ";
const std::string kStartedPrefix = "LOG: Local web server started on port ";
const std::string kCannotStartPrefix = "LOG: Can't start local web server on ports ";

bool begins_with(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<Command> parse_command(const std::string& line) {
    if (!begins_with(line, kCommandPrefix)) {
        return std::nullopt;
    }
    // The auth never holds a comma (the program refuses such a request), the value may.
    const std::size_t comma = line.find(',', kCommandPrefix.size());
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    const std::string flags = line.substr(comma + 1, 4);  // "C,D,"
    Command command;
    if (flags == "1,0,") {
        command.action = Action::connect;
    } else if (flags == "0,1,") {
        command.action = Action::disconnect;
    } else if (flags != "0,0,") {
        return std::nullopt;
    }
    command.auth = line.substr(kCommandPrefix.size(), comma - kCommandPrefix.size());
    command.value = line.substr(comma + 5);
    return command;
}

std::optional<int> parse_started_port(const std::string& line) {
    if (!begins_with(line, kStartedPrefix)) {
        return std::nullopt;
    }
    const std::string digits = line.substr(kStartedPrefix.size());
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

bool is_cannot_start(const std::string& line) {
    return begins_with(line, kCannotStartPrefix);
}

}  // namespace autologin::parent
