// The supervisor's reading of one run of the program: its lines, its commands, its end.
#include <algorithm>

#include "autologin/parent/supervisor.h"

namespace autologin::parent {

namespace {

using Clock = std::chrono::steady_clock;
// How often a quiet read looks at a stop request and at a program that has gone.
constexpr milliseconds kTick(100);

}  // namespace

void Supervisor::read_output(Process& process, RunEnd& end) {
    for (;;) {
        if (std::optional<std::string> line = process.read_line(kTick)) {
            handle_line(process, std::move(*line), end);
            continue;
        }
        if (process.output_ended()) {
            return;
        }
        // A program that has gone while something it started still holds the pipe open.
        if (process.wait_exit(milliseconds(0))) {
            while (std::optional<std::string> rest = process.read_line(milliseconds(0))) {
                handle_line(process, std::move(*rest), end);
            }
            return;
        }
        if (past_stop_grace()) {
            process.kill();
        }
    }
}

void Supervisor::handle_line(Process& process, std::string line, RunEnd& end) {
    drop_cr(line);
    if (std::optional<int> port = parse_started_port(line)) {
        {
            std::lock_guard lock(mutex_);
            port_ = *port;
        }
        report(Event(Event::Kind::started, *port));
    } else if (is_cannot_start(line)) {
        // It would stay, serving nobody: stop it and count the run as failed.
        end.failed = true;
        report(Event(Event::Kind::cannot_start, 0, 0, milliseconds(0), line));
        std::lock_guard lock(mutex_);
        process.write_line("exit");
    } else if (std::optional<Command> command = parse_command(line)) {
        answer(process, *command);
    } else if (line.compare(0, 5, "CMD: ") == 0) {
        // A command this parent cannot read is refused at once rather than left to time out.
        std::lock_guard lock(mutex_);
        process.write_line("false");
    } else {
        report(Event(Event::Kind::output, 0, 0, milliseconds(0), line));
    }
}

void Supervisor::answer(Process& process, const Command& command) {
    const auto deadline = Clock::now() + options_.verdict_deadline;
    // Forget the late decisions that have finished since.
    late_decisions_.erase(std::remove_if(late_decisions_.begin(), late_decisions_.end(),
                                         [](const std::future<bool>& decision) {
                                             return decision.wait_for(milliseconds(0)) ==
                                                    std::future_status::ready;
                                         }),
                          late_decisions_.end());
    std::future<bool> decision = std::async(std::launch::async, options_.decide, command);
    if (decision.wait_until(deadline) != std::future_status::ready) {
        // Written now, it would answer the program's next command instead of this one.
        late_decisions_.push_back(std::move(decision));
        report(Event(Event::Kind::late_verdict, 0, 0, options_.verdict_deadline, command.auth));
        return;
    }
    bool approved = false;
    try {
        approved = decision.get();
    } catch (...) {
        approved = false;  // a decision that fails refuses
    }
    std::lock_guard lock(mutex_);
    process.write_line(approved ? "true" : "false");
}

std::optional<int> Supervisor::finish(Process& process) {
    for (;;) {
        if (std::optional<int> code = process.wait_exit(kTick)) {
            report(Event(Event::Kind::exited, 0, *code));
            return code;
        }
        if (past_stop_grace()) {
            process.kill();
        }
    }
}

}  // namespace autologin::parent
