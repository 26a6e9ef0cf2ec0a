// What Windows tells about the process that owns the client's end of a connection, and the
// verdict drawn from it. Kept apart from the system calls so that every rule is tested on
// any platform.
#pragma once

#include <cstdint>

#include "server/connection_owner.h"

namespace autologin {

struct OwnerEvidence {
    bool row_found = false;      // the TCP table lists the client's end of the connection
    std::uint32_t pid = 0;       // the row's owner; 0 when the table names none
    bool opened = false;         // the process and its token could be queried
    bool access_denied = false;  // ... or the system refused us the query
    bool same_account = false;   // the token's user is ours (when opened)
};

// Refuses only on evidence: an owner of another account, or a process we may not query.
Owner judge(const OwnerEvidence& evidence);

}  // namespace autologin
