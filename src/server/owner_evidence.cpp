#include "server/owner_evidence.h"

namespace autologin {

Owner judge(const OwnerEvidence& evidence) {
    // Without a row (the connection has gone) or without an owner in it (the emulator's TCP
    // table names none) there is no evidence either way.
    if (!evidence.row_found || evidence.pid == 0)
        return Owner::unknown;
    if (evidence.opened)
        return evidence.same_account ? Owner::same_user : Owner::another_user;
    // A user's processes and their tokens grant that user query access by default, elevated
    // ones included (the limited query right passes integrity levels). So a process that
    // refuses us runs under another account (another user, or a service). Any other failure,
    // such as a process that has just ended, proves nothing.
    return evidence.access_denied ? Owner::another_user : Owner::unknown;
}

}  // namespace autologin
