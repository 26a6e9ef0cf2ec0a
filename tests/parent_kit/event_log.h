// The supervisor's events and the commands it decides on, as a test waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "autologin/parent/supervisor.h"

namespace autologin {

class EventLog {
public:
    void add(const parent::Event& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    // Waits until `count` events of `kind` have come; false after `timeout`.
    bool wait_for(parent::Event::Kind kind, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(kind) >= count; });
    }

    std::vector<parent::Event> of(parent::Event::Kind kind) const {
        std::lock_guard lock(mutex_);
        std::vector<parent::Event> found;
        for (const parent::Event& event : events_) {
            if (event.kind == kind) {
                found.push_back(event);
            }
        }
        return found;
    }

private:
    std::size_t count_locked(parent::Event::Kind kind) const {
        std::size_t count = 0;
        for (const parent::Event& event : events_) {
            count += event.kind == kind ? 1 : 0;
        }
        return count;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<parent::Event> events_;
};

}  // namespace autologin
