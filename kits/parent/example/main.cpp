// A desktop client's parent in a few lines: runs the program, approves the commands for one
// account, and stops the program when its own input ends.
//
// usage: autologin-parent-example PROGRAM ACCOUNT
#include <iostream>
#include <string>

#include "autologin/parent.h"

using namespace autologin::parent;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: autologin-parent-example PROGRAM ACCOUNT\n";
        return 2;
    }
    const std::string account = argv[2];

    SupervisorOptions options;
    options.command = {argv[1]};
    // Runs on a thread of its own; a client would ask its session or its user here. A
    // verdict later than options.verdict_deadline is dropped, and the page sees "Failed".
    options.decide = [account](const Command& command) {
        return command.auth == account && command.action != Action::disconnect;
    };
    options.on_event = [](const Event& event) {
        switch (event.kind) {
            case Event::Kind::started:
                std::cout << "serving on port " << event.port << std::endl;
                break;
            case Event::Kind::gave_up:
                std::cout << "the program keeps failing; not restarting it" << std::endl;
                break;
            default:
                break;
        }
    };

    Supervisor supervisor(options);
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::cout << "stopped with exit code " << supervisor.stop().value_or(-1) << std::endl;
}
