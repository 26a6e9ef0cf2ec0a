// Start/stop stress of the real program: many cycles of starting it, bringing it into a
// state, and stopping it with "exit" or the end of its input. CI size by default.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "config.h"
#include "startstop/stop_cycle.h"
#include "support/port_holder.h"
#include "tools/runner/port_lock.h"

namespace {

using autologin::StartState;
using autologin::StopBy;

constexpr std::array<StartState, 9> kFastStates{StartState::idle,
                                                StartState::no_port,
                                                StartState::first_port_held,
                                                StartState::two_ports_held,
                                                StartState::handshake_pending,
                                                StartState::hello_partial,
                                                StartState::request_half_read,
                                                StartState::connection_limit,
                                                StartState::stop_at_once};

struct StateStats {
    long cycles = 0;
    double total_seconds = 0;
    double max_seconds = 0;
};

void usage() {
    std::printf(
        "usage: autologin-startstop --program PATH [options]\n"
        "  --full              300 rounds of the fast states and 4 stops during a command\n"
        "  --rounds N          rounds over the fast states (default 60)\n"
        "  --command-waits N   stops while a command waits for the parent (default 2; 10 s "
        "each)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    int rounds = 60;
    int command_waits = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--command-waits" && i + 1 < argc) {
            command_waits = std::atoi(argv[++i]);
        } else if (arg == "--full") {
            rounds = 300;
            command_waits = 4;
        } else {
            usage();
            return 2;
        }
    }
    if (program.empty() || rounds < 0 || command_waits < 0) {
        usage();
        return 2;
    }
    if (access(program.c_str(), X_OK) != 0) {
        std::printf("FAIL: cannot run %s\n", program.c_str());
        return 1;
    }
    // The program listens on its fixed ports: one run at a time across every checkout.
    autologin::hold_port_lock();
    std::string busy;
    if (!autologin::ports_free({13337, 23337, 33337}, busy)) {
        std::printf("FAIL: the program's ports must be free: %s\n", busy.c_str());
        return 1;
    }

    std::string host = autologin::kHostName;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    autologin::StopCycle cycle({program, host});

    std::vector<std::string> failures;
    std::array<StateStats, 10> stats{};
    long serial = 0;
    const auto run_one = [&](StartState state, StopBy stop, int clients, bool noise) {
        autologin::CycleResult r;
        try {
            r = cycle.run(state, stop, clients, noise, ++serial);
        } catch (const std::exception& e) {
            r.problem = e.what();  // e.g. a port that someone else holds, a missing program
        }
        StateStats& s = stats[static_cast<std::size_t>(state)];
        ++s.cycles;
        s.total_seconds += r.stop_seconds;
        s.max_seconds = std::max(s.max_seconds, r.stop_seconds);
        if (!r.passed)
            failures.push_back(std::string(autologin::state_name(state)) + ", " +
                               autologin::stop_name(stop) + ", " + std::to_string(clients) +
                               " clients: " + r.problem);
    };

    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < kFastStates.size(); ++i) {
            const auto stop = static_cast<StopBy>((round + static_cast<int>(i)) % 3);
            const int clients = 1 + (round * 4 + static_cast<int>(i)) % 11;
            run_one(kFastStates[i], stop, clients, (round + static_cast<int>(i)) % 2 == 0);
        }
    }
    for (int i = 0; i < command_waits; ++i) {
        // Alternately "exit" and end of input; every other one with clients queued behind.
        const StopBy stop = i % 2 == 0 ? StopBy::exit_line : StopBy::end_of_input;
        run_one(StartState::command_waiting, stop, i % 2 == 0 ? 1 : 4, false);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("state                cycles  mean stop  max stop\n");
    long cycles = 0;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        const StateStats& s = stats[i];
        if (s.cycles == 0)
            continue;
        cycles += s.cycles;
        std::printf("%-20s %6ld  %7.3f s  %7.3f s\n",
                    autologin::state_name(static_cast<StartState>(i)), s.cycles,
                    s.total_seconds / static_cast<double>(s.cycles), s.max_seconds);
    }
    std::printf("%ld cycles in %.1f s\n", cycles, seconds);
    for (const std::string& f : failures)
        std::printf("FAIL: %s\n", f.c_str());
    std::printf("\nstartstop: %s\n", failures.empty() ? "PASSED" : "FAILED");
    return failures.empty() ? 0 : 1;
}
