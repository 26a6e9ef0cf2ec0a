// The line protocol with the parent process: verdicts in on standard input,
// commands out on standard output as "CMD:" lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace autologin {

enum AnswerStatus : std::int32_t { Yes = 0, No = 1, Unset = 2 };

// The parent's latest verdict. Written by the verdict loop, consumed by relay_command.
// Stores go through the channel's mutex so that a waiting command is woken; loads may
// be plain.
extern std::atomic<std::int32_t> answer_status;

// How a verified command reaches the parent; returns the parent's verdict.
using CommandCallback = bool (*)(std::string auth, bool connect, bool disconnect,
                                 std::string connectValue);

inline constexpr long long kAnswerTimeoutMs = 10000;

// Reads verdict lines until "exit" or end of input. A "\r" before the newline is not
// part of the line. Lines after "exit" are left unread.
void run_verdict_loop();
void run_verdict_loop(std::istream& in);

// Makes the channel usable again after a verdict loop has ended, as at the start of the
// process: for a process that runs more than one loop (the tests do).
void reopen_parent_channel();

// Prints the "CMD:" line and waits up to kAnswerTimeoutMs for a fresh verdict. Once the
// verdict loop has ended, prints nothing and returns false at once.
bool relay_command(std::string auth, bool connect, bool disconnect, std::string connectValue);

// relay_command with another limit: gives up once more than `timeout` has passed on the
// monotonic clock. A verdict recorded before the call does not count.
bool relay_command_for(std::chrono::milliseconds timeout, const std::string& auth, bool connect,
                       bool disconnect, const std::string& connectValue);

}  // namespace autologin
