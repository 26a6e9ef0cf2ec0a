#include "autologin/parent/supervisor.h"

#include <algorithm>
#include <stdexcept>

namespace autologin::parent {

using Clock = std::chrono::steady_clock;

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {
    // At the program's own limit a verdict could arrive after it gave up, and answer the next
    // command instead.
    if (options_.verdict_deadline >= std::chrono::seconds(10)) {
        throw std::invalid_argument("the verdict deadline must be shorter than 10 s");
    }
    thread_ = std::thread([this] { supervise(); });
}

Supervisor::~Supervisor() {
    stop();
}

std::optional<int> Supervisor::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stop_deadline_ = Clock::now() + options_.stop_grace;
            if (process_) {
                process_->write_line("exit");
            }
        }
    }
    stop_requested_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    return last_exit_;
}

int Supervisor::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

ProcessId Supervisor::process_id() const {
    std::lock_guard lock(mutex_);
    return process_ ? process_->id() : 0;
}

bool Supervisor::gave_up() const {
    std::lock_guard lock(mutex_);
    return gave_up_;
}

bool Supervisor::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Supervisor::past_stop_grace() const {
    std::lock_guard lock(mutex_);
    return stopping_ && Clock::now() >= stop_deadline_;
}

void Supervisor::report(const Event& event) const {
    if (options_.on_event) {
        options_.on_event(event);
    }
}

void Supervisor::supervise() {
    int quick_failures = 0;
    while (!stopping()) {
        const auto began = Clock::now();
        const RunEnd end = run_once();
        if (stopping()) {
            break;
        }
        const bool quick = end.failed || Clock::now() - began < options_.quick_run;
        quick_failures = quick ? quick_failures + 1 : 0;
        if (quick_failures >= options_.max_quick_failures) {
            {
                std::lock_guard lock(mutex_);
                gave_up_ = true;
            }
            report(Event(Event::Kind::gave_up));
            break;
        }
        // Doubles with each quick failure in a row; a long run starts again from the first.
        milliseconds delay = options_.first_restart_delay;
        for (int i = 1; i < quick_failures && delay < options_.max_restart_delay; ++i) {
            delay *= 2;
        }
        delay = std::min(delay, options_.max_restart_delay);
        report(Event(Event::Kind::restarting, 0, 0, delay));
        if (!wait_before_restart(delay)) {
            break;
        }
    }
}

bool Supervisor::wait_before_restart(milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stop_requested_.wait_for(lock, delay, [this] { return stopping_; });
}

Supervisor::RunEnd Supervisor::run_once() {
    RunEnd end;
    std::shared_ptr<Process> process;
    try {
        process = std::make_shared<Process>(options_.command);
    } catch (const std::exception& e) {
        report(Event(Event::Kind::start_failed, 0, 0, milliseconds(0), e.what()));
        end.failed = true;
        return end;
    }
    {
        std::lock_guard lock(mutex_);
        process_ = process;
        if (stopping_) {
            process->write_line("exit");  // stop() came while it was being started
        }
    }
    read_output(*process, end);
    end.exit_code = finish(*process);
    std::lock_guard lock(mutex_);
    process_.reset();
    port_ = 0;
    last_exit_ = end.exit_code;
    return end;
}

}  // namespace autologin::parent
