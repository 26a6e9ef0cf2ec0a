#include "tools/runner/child_process.h"

#include <sched.h>
#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "tools/runner/cpu_pin.h"

namespace autologin {

namespace {

using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;

milliseconds time_left(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// The child inherits the spawning thread's CPU set: pin, start, restore.
std::unique_ptr<parent::Process> start_on_cpu(const std::vector<std::string>& argv,
                                              const ChildOptions& options) {
    const parent::ProcessOptions process_options{options.capture_stdout, options.discard_stderr};
    if (options.cpu < 0) {
        return std::make_unique<parent::Process>(argv, process_options);
    }
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    pin_this_thread(options.cpu);
    try {
        auto process = std::make_unique<parent::Process>(argv, process_options);
        sched_setaffinity(0, sizeof saved, &saved);
        return process;
    } catch (...) {
        sched_setaffinity(0, sizeof saved, &saved);
        throw;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options)
    : spawned_at_(Clock::now()), process_(start_on_cpu(argv, options)) {}

ChildProcess::~ChildProcess() = default;

std::optional<std::string> ChildProcess::read_line(milliseconds timeout) {
    std::optional<std::string> line = process_->read_line(timeout);
    if (line) {
        lines_.push_back(*line);
    }
    return line;
}

std::string ChildProcess::wait_for_line(const std::string& prefix, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (auto line = read_line(time_left(deadline))) {
        if (line->rfind(prefix, 0) == 0) {
            return *line;
        }
    }
    std::ostringstream message;
    message << "no line beginning with \"" << prefix << "\" within " << timeout.count() << " ms ("
            << (output_ended() ? "output ended" : "timed out") << "); lines so far:";
    constexpr std::size_t kShown = 50;  // the tail is what explains a failure
    const std::size_t first = lines_.size() > kShown ? lines_.size() - kShown : 0;
    if (first > 0) {
        message << "\n  (" << first << " earlier lines left out)";
    }
    for (std::size_t i = first; i < lines_.size(); ++i) {
        message << "\n  " << lines_[i];
    }
    throw std::runtime_error(message.str());
}

bool ChildProcess::write_line(const std::string& text) {
    return process_->write_line(text);
}

void ChildProcess::close_stdin() {
    process_->close_input();
}

void ChildProcess::close_stdout() {
    process_->close_output();
}

void ChildProcess::signal(int number) {
    if (!process_->exit_code()) {
        kill(process_->id(), number);
    }
}

std::optional<int> ChildProcess::wait_exit(milliseconds timeout) {
    return process_->wait_exit(timeout);
}

}  // namespace autologin
