// The program's lines for its parent, read by the documented rules.
#pragma once

#include <optional>
#include <string>

namespace autologin::parent {

enum class Action { login, connect, disconnect };

struct Command {
    std::string auth;
    Action action = Action::login;
    std::string value;  // the connect value; may hold commas; empty for the other actions
};

// A "CMD: " line (its CR dropped): `auth` up to the first comma, two flags, the rest of the
// line as the value. nullopt for any other line and for flags the program never prints.
std::optional<Command> parse_command(const std::string& line);

// The port of a "LOG: Local web server started on port N" line; nullopt for any other line.
std::optional<int> parse_started_port(const std::string& line);

// True for the line that says that the program could open none of its ports. It keeps
// running after it, serving nobody, until told to stop.
bool is_cannot_start(const std::string& line);

}  // namespace autologin::parent
