// The line protocol with the parent process: verdicts in on standard input,
// commands out on standard output as "CMD:" lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace autologin {

enum AnswerStatus : std::int32_t { Yes = 0, No = 1, Unset = 2 };

// The parent's latest verdict. Written by the verdict loop, consumed by relay_command.
extern std::atomic<std::int32_t> answer_status;

// How a verified command reaches the parent; returns the parent's verdict.
using CommandCallback = bool (*)(std::string auth, bool connect, bool disconnect,
                                 std::string connectValue);

inline constexpr long long kAnswerTimeoutMs = 10000;

// Reads verdict lines until "exit" or end of input.
void run_verdict_loop();
void run_verdict_loop(std::istream& in);

// Prints the "CMD:" line and waits up to kAnswerTimeoutMs for a fresh verdict.
bool relay_command(std::string auth, bool connect, bool disconnect, std::string connectValue);

}  // namespace autologin
