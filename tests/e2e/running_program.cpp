#include "e2e/running_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/wine.h"

namespace autologin {

namespace {

const std::string kStartedPrefix = "LOG: Local web server started on port ";

// The scheduling state of a thread ('R', 'S', 'D', ...), or '?' when /proc does not say.
char thread_state(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name may hold blanks and parentheses; the state follows the last ')'.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

std::vector<std::string> command_line(std::vector<std::string> launcher) {
    const std::vector<std::string> program = program_command();
    launcher.insert(launcher.end(), program.begin(), program.end());
    return launcher;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& launcher)
    : crlf_(under_wine()), child_(command_line(launcher)) {
    const std::string first = next_line();
    if (first.rfind(kStartedPrefix, 0) != 0) {
        ADD_FAILURE() << "the program did not start its server; first line: " << first;
        return;
    }
    port_ = std::stoi(first.substr(kStartedPrefix.size()));
}

TlsClientOptions RunningProgram::client_options() const {
    TlsClientOptions options;
    options.port = port_;
    options.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    options.timeout = kLineTimeout;
    return options;
}

std::string RunningProgram::next_line() {
    if (auto line = child_.read_line(kLineTimeout)) {
        if (crlf_) {
            if (line->empty() || line->back() != '\r') {
                ADD_FAILURE() << "line not ended by CR LF: " << *line;
            } else {
                line->pop_back();
            }
        }
        return *line;
    }
    return "<no line within " + std::to_string(kLineTimeout.count()) + " ms>";
}

std::string RunningProgram::wait_for_line(const std::string& prefix) {
    try {
        return child_.wait_for_line(prefix, kLineTimeout);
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
    return child_.write_line(crlf_ ? line + "\r" : line);
}

void RunningProgram::wait_until_input_taken() {
    // Reopening the child's end of the pipe through /proc shows how much it has not read;
    // this end is never read from.
    const std::string path = "/proc/" + std::to_string(pid()) + "/fd/0";
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "cannot open " << path;
    // No event announces that a line was handled, so look until it has been.
    const auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
    for (;;) {
        int unread = -1;
        const bool drained = ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
        // Drained and asleep: the main thread is back in its read, past the last line.
        if (drained && thread_state(pid()) == 'S') {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not take its input (" << unread
                          << " bytes unread, main thread state " << thread_state(pid()) << ")";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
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
        child_.close_stdin();
    }
}

std::string RunningProgram::stopped_line() const {
    return "LOG: Local web server stopped on port " + std::to_string(port_);
}

void RunningProgram::expect_exit() {
    EXPECT_EQ(child_.read_line(kLineTimeout), std::nullopt) << "output after the stopped line";
    EXPECT_EQ(child_.wait_exit(kLineTimeout), std::optional<int>(0));
}

}  // namespace autologin
