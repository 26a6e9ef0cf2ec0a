// The program under test as the suite runs it, with this process as its parent: on the
// servers' CPU, required to start, and asked to exit at the end (a profiler around it
// writes its data then).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/runner/output_lines.h"
#include "tools/runner/program.h"

namespace autologin::perf {

class AutologinPeer : public Program {
public:
    AutologinPeer(const std::vector<std::string>& command, int cpu,
                  std::chrono::seconds start_limit = std::chrono::seconds(10))
        : Program(command, ProgramOptions{.cpu = cpu, .start_limit = start_limit}) {
        if (!started())
            throw std::runtime_error(command.at(0) +
                                     " did not start: " + first_line().value_or("no line"));
    }
    ~AutologinPeer() { stop(std::chrono::seconds(15)); }

    // Answers every "CMD: " line at once with `verdict`, from a thread of its own.
    void answer_commands(const std::string& verdict) {
        start_answering([this, verdict](const std::string& line) -> std::optional<std::string> {
            if (!line.starts_with(lines::kCommand))
                return std::nullopt;
            ++commands_;
            return verdict;
        });
    }
    std::uint64_t commands() const { return commands_; }

private:
    std::atomic<std::uint64_t> commands_{0};
};

}  // namespace autologin::perf
