// Eleven idle clients fill the server's registry; the twelfth and thirteenth take the places
// of the two silent longest; then everyone leaves. Checks every line the program prints.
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
