#include "app/parent_channel.h"

#include <condition_variable>
#include <iostream>
#include <mutex>

#include "app/console.h"

namespace autologin {

std::atomic<std::int32_t> answer_status{Unset};

namespace {

// Every store of answer_status happens under this mutex, so a waiter that has checked
// the status and is about to sleep cannot miss the notification.
std::mutex verdict_mutex;
std::condition_variable verdict_arrived;
// Set once the verdict loop has ended: nobody reads a "CMD:" line or answers it any more.
bool verdict_loop_ended = false;

void set_loop_ended(bool ended) {
    std::lock_guard lock(verdict_mutex);
    verdict_loop_ended = ended;
}

void record_verdict(AnswerStatus verdict) {
    {
        std::lock_guard lock(verdict_mutex);
        answer_status.store(verdict);
    }
    verdict_arrived.notify_all();
}

void read_verdicts(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        // A parent on a CRLF platform ends its lines with "\r\n".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "exit") {
            return;
        }
        if (line == "true") {
            record_verdict(Yes);
        } else if (line == "false") {
            record_verdict(No);
        }
    }
}

}  // namespace

void run_verdict_loop() {
    run_verdict_loop(std::cin);
}

void run_verdict_loop(std::istream& in) {
    read_verdicts(in);
    set_loop_ended(true);
}

void reopen_parent_channel() {
    set_loop_ended(false);
}

bool relay_command(std::string auth, bool connect, bool disconnect, std::string connectValue) {
    return relay_command_for(std::chrono::milliseconds{kAnswerTimeoutMs}, auth, connect, disconnect,
                             connectValue);
}

bool relay_command_for(std::chrono::milliseconds timeout, const std::string& auth, bool connect,
                       bool disconnect, const std::string& connectValue) {
    std::unique_lock lock(verdict_mutex);
    // The parent has said "exit" (or closed its end): the command must not reach it, and
    // no verdict can come.
    if (verdict_loop_ended)
        return false;
    // A verdict recorded while no command waited answered nothing; drop it before the
    // parent can see this command.
    answer_status.store(Unset);
    // Printed under the lock, so the loop cannot end between the check and the line.
    // c_str(): a string field ends at its first NUL byte.
    console_line("CMD: %s,%d,%d,%s\n", auth.c_str(), connect ? 1 : 0, disconnect ? 1 : 0,
                 connectValue.c_str());

    // Monotonic, so a wall-clock step neither stretches nor cuts the wait. One tick past
    // the limit: a wait of exactly `timeout` has not yet run out.
    const auto deadline =
        std::chrono::steady_clock::now() + timeout + std::chrono::steady_clock::duration{1};
    verdict_arrived.wait_until(lock, deadline, [] { return answer_status.load() != Unset; });
    const bool approved = answer_status.load() == Yes;
    answer_status.store(Unset);
    return approved;
}

}  // namespace autologin
