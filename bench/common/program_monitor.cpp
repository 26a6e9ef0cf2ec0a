#include "common/program_monitor.h"

#include <signal.h>

#include "support/child_process.h"

namespace autologin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kRecentLines = 60;

}  // namespace

Verdict verdict_for_command(const std::string& line) {
    const std::string auth = line.substr(5);  // after "CMD: "
    if (auth.rfind("ok-", 0) == 0)
        return Verdict::yes;
    if (auth.rfind("no-", 0) == 0)
        return Verdict::no;
    if (auth.rfind("quiet-", 0) == 0)
        return Verdict::none;
    return Verdict::stray;
}

ProgramMonitor::ProgramMonitor(const std::string& program, bool keep_all_lines)
    : child_(std::make_unique<ChildProcess>(std::vector<std::string>{program})),
      pid_(child_->pid()),
      keep_all_lines_(keep_all_lines) {
    reader_ = std::thread([this] { read_output(); });
}

ProgramMonitor::~ProgramMonitor() {
    // Killing ends the output, which ends the reader; the child object goes last.
    if (!child_->wait_exit(milliseconds(0)))
        ::kill(pid_, SIGKILL);
    if (reader_.joinable())
        reader_.join();
}

void ProgramMonitor::read_output() {
    constexpr milliseconds kPoll(200);
    for (;;) {
        const auto deadline = Clock::now() + kPoll;
        const std::optional<std::string> line = child_->read_line(kPoll);
        if (line) {
            take_line(*line);
            child_->clear_lines();  // the monitor keeps its own record
            continue;
        }
        // read_line gives up early only when the output has ended.
        if (Clock::now() < deadline)
            break;
    }
    std::lock_guard lock(mutex_);
    output_ended_ = true;
    changed_.notify_all();
}

void ProgramMonitor::take_line(const std::string& line) {
    const LineKind kind = classify_line(line);
    record_line(line, kind);  // before the answer, which lets the client see the reply
    if (kind == LineKind::command) {
        const Verdict verdict = verdict_for_command(line);
        if (verdict == Verdict::yes)
            send_line("true");
        else if (verdict == Verdict::no || verdict == Verdict::stray)
            send_line("false");
    }
}

void ProgramMonitor::record_line(const std::string& line, LineKind kind) {
    std::lock_guard lock(mutex_);
    counts_.add(kind);
    if (kind == LineKind::started)
        port_ = std::stoi(line.substr(line.rfind(' ') + 1));
    if (kind == LineKind::command) {
        commands_.push_back(line);
        if (verdict_for_command(line) == Verdict::stray)
            stray_.push_back(line);
    }
    if (kind == LineKind::unexpected || kind == LineKind::answer_other ||
        kind == LineKind::server_error)
        unexpected_.push_back(line);
    if (keep_all_lines_)
        all_.push_back(line);
    recent_.push_back(line);
    if (recent_.size() > kRecentLines)
        recent_.pop_front();
    changed_.notify_all();
}

LineCounts ProgramMonitor::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

bool ProgramMonitor::wait_for(const std::function<bool(const LineCounts&)>& done,
                              milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(counts_); });
}

int ProgramMonitor::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::vector<std::string> ProgramMonitor::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> ProgramMonitor::stray_commands() const {
    std::lock_guard lock(mutex_);
    return stray_;
}

std::vector<std::string> ProgramMonitor::unexpected_lines() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

std::vector<std::string> ProgramMonitor::all_lines() const {
    std::lock_guard lock(mutex_);
    return all_;
}

std::string ProgramMonitor::recent_lines() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : recent_)
        text += "  " + line + "\n";
    return text;
}

void ProgramMonitor::send_line(const std::string& text) {
    std::lock_guard lock(input_mutex_);
    child_->write_line(text);
}

void ProgramMonitor::close_input() {
    std::lock_guard lock(input_mutex_);
    child_->close_stdin();
}

std::optional<int> ProgramMonitor::wait_exit(milliseconds timeout) {
    const std::optional<int> code = child_->wait_exit(timeout);
    if (code) {
        // The exit closed the output; the reader is about to finish with what was left.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return output_ended_; });
    }
    return code;
}

}  // namespace autologin
