#include "autologin_peer.h"

#include <stdexcept>

namespace autologin::perf {

namespace {

constexpr char kStarted[] = "LOG: Local web server started on port ";

}  // namespace

AutologinPeer::AutologinPeer(const std::string& program, int cpu)
    : AutologinPeer(std::vector<std::string>{program}, cpu, std::chrono::seconds(10)) {}

AutologinPeer::AutologinPeer(const std::vector<std::string>& argv, int cpu,
                             std::chrono::seconds start_limit)
    : child_(argv, ChildOptions{.cpu = cpu}) {
    const std::string line = child_.wait_for_line("LOG: ", start_limit);
    startup_ = std::chrono::steady_clock::now() - child_.spawned_at();
    if (!line.starts_with(kStarted))
        throw std::runtime_error(argv.at(0) + " did not start: " + line);
    port_ = std::stoi(line.substr(sizeof kStarted - 1));
}

AutologinPeer::~AutologinPeer() {
    stop_answering();
    child_.write_line("exit");
    child_.wait_exit(std::chrono::seconds(15));
}

void AutologinPeer::start_answering(const std::string& verdict) {
    answering_ = true;
    answerer_ = std::thread([this, verdict] {
        while (answering_) {
            const auto line = child_.read_line(std::chrono::milliseconds(50));
            child_.clear_lines();  // a run prints millions; nobody reads them back
            if (line && line->starts_with("CMD: ")) {
                child_.write_line(verdict);
                ++commands_;
            }
        }
    });
}

void AutologinPeer::stop_answering() {
    answering_ = false;
    if (answerer_.joinable())
        answerer_.join();
}

}  // namespace autologin::perf
