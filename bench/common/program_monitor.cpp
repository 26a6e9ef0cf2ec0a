#include "common/program_monitor.h"

#include "tools/runner/program.h"

namespace autologin {

namespace {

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
    : keep_all_lines_(keep_all_lines) {
    // The started line is counted like any other, so the start is not waited for here: a
    // caller may stop the program before it has started.
    program_ = std::make_unique<Program>(std::vector<std::string>{program},
                                         ProgramOptions{.start_limit = milliseconds(0)});
    program_->start_answering([this](const std::string& line) { return take_line(line); });
}

ProgramMonitor::~ProgramMonitor() = default;

pid_t ProgramMonitor::pid() const {
    return program_->pid();
}

std::optional<std::string> ProgramMonitor::take_line(const std::string& line) {
    const LineKind kind = classify_line(line);
    record_line(line, kind);  // before the answer, which lets the client see the reply
    if (kind != LineKind::command)
        return std::nullopt;
    switch (verdict_for_command(line)) {
        case Verdict::yes:
            return "true";
        case Verdict::no:
        case Verdict::stray:
            return "false";
        case Verdict::none:
            break;
    }
    return std::nullopt;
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
    program_->write_line(text);
}

void ProgramMonitor::close_input() {
    program_->close_input();
}

std::optional<int> ProgramMonitor::wait_exit(milliseconds timeout) {
    const std::optional<int> code = program_->wait_exit(timeout);
    if (code) {
        // The exit closed the output; the answerer is about to finish with what was left.
        program_->wait_output_end(std::chrono::seconds(5));
    }
    return code;
}

}  // namespace autologin
