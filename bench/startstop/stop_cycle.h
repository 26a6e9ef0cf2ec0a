// One start and stop of the program: start it, bring it into a state, stop it with "exit"
// or the end of its input, and check the exit code, the lines and the time the stop took.
#pragma once

#include <string>
#include <vector>

namespace autologin {

enum class StartState {
    idle,
    no_port,            // all three ports held by someone else
    first_port_held,    // the program falls back to the second port
    two_ports_held,     // ... and to the third
    handshake_pending,  // clients connected, no ClientHello
    hello_partial,      // clients halfway through their ClientHello
    request_half_read,  // clients past the handshake, halfway through a request
    connection_limit,   // eleven clients of those kinds, a twelfth in the place of the first
    stop_at_once,       // the stop comes before the server has opened its port
    command_waiting,    // a command waits for the parent, which never answers
};
const char* state_name(StartState state);

enum class StopBy { exit_line, exit_crlf, end_of_input };
const char* stop_name(StopBy stop);

struct CycleSettings {
    std::string program;
    std::string host_name;  // lower case
};

struct CycleResult {
    bool passed = false;
    std::string problem;
    double stop_seconds = 0;  // from the stop to the end of the process
};

class StopCycle {
public:
    explicit StopCycle(const CycleSettings& settings);

    // `clients`: how many clients hold the state (1..11) where the state has any; `noise`:
    // before the stop, send lines that must not stop the program, and show it still serves.
    CycleResult run(StartState state, StopBy stop, int clients, bool noise, long serial);

private:
    CycleSettings settings_;
    std::string hello_;
};

}  // namespace autologin
