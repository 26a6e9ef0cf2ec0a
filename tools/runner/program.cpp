#include "tools/runner/program.h"

#include <csignal>
#include <stdexcept>

#include "autologin/parent/command.h"
#include "autologin/parent/line_buffer.h"

namespace autologin {

namespace {

using std::chrono::milliseconds;

}  // namespace

Program::Program(const std::vector<std::string>& command, ProgramOptions options)
    : options_(std::move(options)), child_(command, ChildOptions{.cpu = options_.cpu}) {
    if (options_.start_limit <= milliseconds(0)) {
        return;
    }
    first_line_ = next_line(options_.start_limit);
    startup_ = Clock::now() - child_.spawned_at();
    if (first_line_) {
        port_ = parent::parse_started_port(*first_line_).value_or(0);
    }
}

Program::~Program() {
    // Killed first: an answerer blocked writing to a program that stopped reading then fails
    // its write and sees the end of the output.
    if (!child_.wait_exit(milliseconds(0))) {
        child_.signal(SIGKILL);
    }
    stop_answering();
}

void Program::take_line_end(std::string& line) {
    if (!options_.crlf || parent::drop_cr(line)) {
        return;
    }
    const std::string fault = "line not ended by CR LF: " + line;
    if (!options_.on_fault) {
        throw std::runtime_error(fault);
    }
    options_.on_fault(fault);
}

std::optional<std::string> Program::next_line(milliseconds timeout) {
    std::optional<std::string> line = child_.read_line(timeout);
    if (line) {
        take_line_end(*line);
    }
    return line;
}

std::string Program::wait_for_line(const std::string& prefix, milliseconds timeout) {
    // A line's CR comes after any prefix, so the child's search finds it all the same.
    const std::size_t first_new = child_.lines().size();
    std::string line = child_.wait_for_line(prefix, timeout);
    for (std::size_t i = first_new; i + 1 < child_.lines().size(); ++i) {
        std::string skipped = child_.lines()[i];
        take_line_end(skipped);
    }
    take_line_end(line);
    return line;
}

bool Program::write_line(const std::string& text) {
    std::lock_guard lock(input_mutex_);
    return child_.write_line(options_.crlf ? text + "\r" : text);
}

void Program::close_input() {
    std::lock_guard lock(input_mutex_);
    child_.close_stdin();
}

void Program::close_output() {
    stop_answering();
    child_.close_stdout();
}

void Program::signal(int number) {
    child_.signal(number);
}

std::optional<int> Program::wait_exit(milliseconds timeout) {
    return child_.wait_exit(timeout);
}

void Program::start_answering(Answerer answer) {
    stop_answering();
    {
        std::lock_guard lock(output_mutex_);
        output_ended_ = false;
    }
    answering_ = true;
    answerer_ = std::thread([this, answer = std::move(answer)] { answer_lines(answer); });
}

void Program::answer_lines(const Answerer& answer) {
    // Short reads, so that stop_answering is seen soon.
    constexpr milliseconds kPoll(50);
    while (answering_) {
        std::optional<std::string> line = child_.read_line(kPoll);
        child_.clear_lines();  // a long run prints millions; the answerer hands each one on
        if (!line) {
            if (child_.output_ended()) {
                break;
            }
            continue;
        }
        take_line_end(*line);
        if (std::optional<std::string> reply = answer(*line)) {
            write_line(*reply);
        }
    }
    std::lock_guard lock(output_mutex_);
    output_ended_ = answering_;  // not merely stopped
    output_ended_changed_.notify_all();
}

bool Program::wait_output_end(milliseconds timeout) {
    std::unique_lock lock(output_mutex_);
    return output_ended_changed_.wait_for(lock, timeout, [this] { return output_ended_; });
}

void Program::stop_answering() {
    answering_ = false;
    if (answerer_.joinable()) {
        answerer_.join();
    }
}

std::optional<int> Program::stop(milliseconds timeout) {
    stop_answering();
    write_line("exit");
    return wait_exit(timeout);
}

}  // namespace autologin
