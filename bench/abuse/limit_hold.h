// Eleven idle clients fill the server's registry; the twelfth and thirteenth are turned
// away; then the eleven leave. Checks every line the program prints for it.
#pragma once

#include <string>

#include "abuse/tls_clients.h"
#include "common/output_line.h"
#include "common/program_monitor.h"

namespace autologin {

struct HoldResult {
    bool passed = false;
    std::string problem;
    LineCounts lines;  // what the program printed during the hold
};

HoldResult hold_connection_limit(ProgramMonitor& monitor, TlsClients& tls, int port);

}  // namespace autologin
