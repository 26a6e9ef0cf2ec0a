// A parent for tests that cannot use the library in-process (the Windows build under Wine).
// It prints what it sees as plain lines and takes orders on its own input.
//
// usage: autologin-scripted-parent supervise PROGRAM
//          each event as a line; approves a command whose value is "approve"; stops the
//          program on the line "stop" and prints "stopped CODE"
//        autologin-scripted-parent close PROGRAM
//          reads the first line, closes the program's input, prints every line (CR dropped)
//          and whether it ended in CR, then "exited CODE"
#include <iostream>
#include <mutex>
#include <string>

#include "autologin/parent.h"

using namespace autologin::parent;

namespace {

std::mutex output_mutex;

void say(const std::string& text) {
    std::lock_guard lock(output_mutex);
    std::cout << text << std::endl;
}

const char* action_name(Action action) {
    switch (action) {
        case Action::connect:
            return "connect";
        case Action::disconnect:
            return "disconnect";
        default:
            return "login";
    }
}

int supervise(const std::string& program) {
    SupervisorOptions options;
    options.command = {program};
    options.decide = [](const Command& command) {
        say(std::string("command ") + command.auth + " " + action_name(command.action) + " [" +
            command.value + "]");
        return command.value == "approve";
    };
    options.on_event = [](const Event& event) {
        if (event.kind == Event::Kind::started) {
            say("started " + std::to_string(event.port));
        } else if (event.kind == Event::Kind::exited) {
            say("exited " + std::to_string(event.exit_code));
        } else if (event.kind == Event::Kind::output) {
            say("output " + event.line);
        }
    };
    Supervisor supervisor(options);
    for (std::string line; std::getline(std::cin, line) && line != "stop";) {
    }
    say("stopped " + std::to_string(supervisor.stop().value_or(-1)));
    return 0;
}

int close_input(const std::string& program) {
    Process process({program});
    const std::chrono::seconds limit(60);
    std::optional<std::string> line = process.read_line(limit);
    process.close_input();
    for (; line; line = process.read_line(limit)) {
        const bool cr = drop_cr(*line);
        say((cr ? "crlf " : "lf ") + *line);
    }
    say("exited " + std::to_string(process.wait_exit(limit).value_or(-1)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "supervise") {
        return supervise(argv[2]);
    }
    if (mode == "close") {
        return close_input(argv[2]);
    }
    std::cerr << "usage: autologin-scripted-parent supervise|close PROGRAM\n";
    return 2;
}
