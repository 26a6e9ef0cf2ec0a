#include "e2e/running_program.h"

#include <gtest/gtest.h>

#include <thread>

#include "e2e/wine.h"
#include "tools/runner/output_lines.h"
#include "tools/runner/proc_sampler.h"

namespace autologin {

namespace {

std::vector<std::string> command_line(std::vector<std::string> launcher,
                                      std::vector<std::string> program) {
    if (program.empty()) {
        program = program_command();
    }
    launcher.insert(launcher.end(), program.begin(), program.end());
    return launcher;
}

ProgramOptions options() {
    ProgramOptions options;
    options.crlf = under_wine();  // text mode turns each "\n" into CR LF
    options.start_limit = kLineTimeout;
    options.on_fault = [](const std::string& fault) { ADD_FAILURE() << fault; };
    return options;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& launcher,
                               const std::vector<std::string>& program)
    : program_(command_line(launcher, program), options()), port_(program_.port()) {
    if (!program_.started()) {
        ADD_FAILURE() << "the program did not start its server; first line: "
                      << program_.first_line().value_or(
                             "<no line within " + std::to_string(kLineTimeout.count()) + " ms>");
    }
}

TlsClientOptions RunningProgram::client_options() const {
    TlsClientOptions options;
    options.port = port_;
    options.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    options.timeout = kLineTimeout;
    return options;
}

std::string RunningProgram::next_line() {
    if (auto line = program_.next_line(kLineTimeout)) {
        return *line;
    }
    return "<no line within " + std::to_string(kLineTimeout.count()) + " ms>";
}

std::string RunningProgram::wait_for_line(const std::string& prefix) {
    try {
        return program_.wait_for_line(prefix, kLineTimeout);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return "";
    }
}

void RunningProgram::expect_lines(const std::vector<std::string>& expected) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        seen.push_back(next_line());
    }
    EXPECT_EQ(seen, expected);
}

bool RunningProgram::write_line(const std::string& line) {
    return program_.write_line(line);
}

void RunningProgram::wait_until_input_taken() {
    ASSERT_GE(proc::unread_bytes(pid(), 0), 0) << "cannot see the input pipe of " << pid();
    // No event announces that a line was handled, so look until it has been.
    const auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
    for (;;) {
        const int unread = proc::unread_bytes(pid(), 0);
        // Drained and asleep: the main thread is back in its read, past the last line.
        if (unread == 0 && proc::thread_state(pid(), pid()) == 'S') {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not take its input (" << unread
                          << " bytes unread, main thread state " << proc::thread_state(pid(), pid())
                          << ")";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RunningProgram::stop(StopBy how, const std::vector<std::string>& lines_before) {
    ask_to_stop(how);
    expect_lines(lines_before);
    EXPECT_EQ(next_line(), stopped_line());
    expect_exit();
}

std::vector<std::string> RunningProgram::stop_collecting(StopBy how) {
    ask_to_stop(how);
    std::vector<std::string> before;
    for (std::string line = next_line(); line != stopped_line(); line = next_line()) {
        if (line.rfind("<no line", 0) == 0) {
            ADD_FAILURE() << "no stopped line: " << line;
            return before;
        }
        before.push_back(line);
    }
    expect_exit();
    return before;
}

void RunningProgram::ask_to_stop(StopBy how) {
    stopped_ = true;
    if (how == StopBy::exit_line) {
        EXPECT_TRUE(write_line("exit"));
    } else {
        program_.close_input();
    }
}

std::string RunningProgram::stopped_line() const {
    return lines::kStopped + std::to_string(port_);
}

void RunningProgram::expect_exit() {
    EXPECT_EQ(program_.next_line(kLineTimeout), std::nullopt) << "output after the stopped line";
    EXPECT_EQ(program_.wait_exit(kLineTimeout), std::optional<int>(0));
}

}  // namespace autologin
