// The TCP table names the process at the client's end; that process's token names its user.
#ifdef _WIN32

// The Windows headers must come in this order, hence the blank lines.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <vector>

#include "server/connection_owner.h"
#include "server/owner_evidence.h"

namespace autologin {

namespace {

using boost::asio::ip::tcp;

// The row whose local end is the client and whose remote end is us.
void find_row(const tcp::endpoint& client, const tcp::endpoint& server, OwnerEvidence& evidence) {
    std::vector<unsigned char> table;
    ULONG size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR)
        return;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    const DWORD client_address = htonl(client.address().to_v4().to_uint());
    const DWORD server_address = htonl(server.address().to_v4().to_uint());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // Ports sit in the low 16 bits, in network order.
        if (row.dwLocalAddr == client_address && row.dwRemoteAddr == server_address &&
            (row.dwLocalPort & 0xFFFF) == htons(client.port()) &&
            (row.dwRemotePort & 0xFFFF) == htons(server.port())) {
            evidence.row_found = true;
            evidence.pid = row.dwOwningPid;
            return;
        }
    }
}

// The token's user as a copy of its TOKEN_USER; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    return user;
}

const std::vector<unsigned char>& our_user() {
    static const std::vector<unsigned char> user = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return std::vector<unsigned char>();
        auto found = token_user(token);
        CloseHandle(token);
        return found;
    }();
    return user;
}

void query_process(DWORD pid, OwnerEvidence& evidence) {
    // The limited right is the one a user holds on all of their own processes.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        evidence.access_denied = GetLastError() == ERROR_ACCESS_DENIED;
        return;
    }
    HANDLE token = nullptr;
    const BOOL token_opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    const DWORD token_error = GetLastError();
    CloseHandle(process);
    if (!token_opened) {
        evidence.access_denied = token_error == ERROR_ACCESS_DENIED;
        return;
    }
    const std::vector<unsigned char> theirs = token_user(token);
    CloseHandle(token);
    const std::vector<unsigned char>& ours = our_user();
    if (theirs.empty() || ours.empty())
        return;
    evidence.opened = true;
    evidence.same_account = EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                                     reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid);
}

}  // namespace

Owner ConnectionOwner::of(const tcp::endpoint& client, const tcp::endpoint& server) {
    if (!client.address().is_v4() || !server.address().is_v4())
        return Owner::unknown;
    OwnerEvidence evidence;
    find_row(client, server, evidence);
    if (evidence.row_found && evidence.pid != 0)
        query_process(evidence.pid, evidence);
    return judge(evidence);
}

}  // namespace autologin

#endif
