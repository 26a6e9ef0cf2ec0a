// Runs a command against the real program: starts the program as its parent would, runs the
// command with the program's port in AUTOLOGIN_PORT, then stops the program with "exit" and
// checks that it stopped cleanly. For checks written as shell scripts (the TLS scan), so
// that they start the program through the same runner as the tests.
//
// usage: autologin-with-program PROGRAM COMMAND [ARG...]   (COMMAND is a path, e.g. /bin/sh)
// Exit code: the command's; 1 when the program did not start or stop as it should.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/runner/child_process.h"
#include "tools/runner/output_lines.h"
#include "tools/runner/port_lock.h"
#include "tools/runner/program.h"

namespace {

using namespace std::chrono_literals;

int fail(const std::string& why) {
    std::cout << "FAIL: " << why << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: autologin-with-program PROGRAM COMMAND [ARG...]\n";
        return 2;
    }
    // The program listens on its fixed ports: one run at a time across every checkout.
    autologin::hold_port_lock();
    autologin::Program program({argv[1]});
    if (!program.started()) {
        return fail("the program did not start: " + program.first_line().value_or("no line"));
    }
    // The program's output must keep flowing while the command runs; no command is expected,
    // and any that comes is refused.
    program.start_answering([](const std::string& line) -> std::optional<std::string> {
        if (line.starts_with("CMD: ")) {
            return "false";
        }
        return std::nullopt;
    });

    setenv("AUTOLOGIN_PORT", std::to_string(program.port()).c_str(), 1);
    int status = 0;
    {
        autologin::ChildProcess command({argv + 2, argv + argc});
        while (const auto line = command.read_line(24h)) {
            std::cout << *line << '\n';
        }
        status = command.wait_exit(60s).value_or(-1);
    }

    program.stop_answering();
    if (!program.write_line("exit")) {
        return fail("the program no longer reads its input");
    }
    const std::string stopped = autologin::lines::kStopped + std::to_string(program.port());
    std::string last;
    while (const auto line = program.next_line(10s)) {
        last = *line;
    }
    if (last != stopped) {
        return fail("last line \"" + last + "\", not \"" + stopped + "\"");
    }
    const auto code = program.wait_exit(10s);
    if (code != 0) {
        return fail("exit code " + (code ? std::to_string(*code) : "none") + " after \"exit\"");
    }
    return status;
}
