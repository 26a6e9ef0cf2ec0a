#include "abuse/limit_hold.h"

#include <chrono>
#include <memory>
#include <vector>

#include "tools/client/tls_connection.h"

namespace autologin {

using std::chrono::milliseconds;

namespace {

constexpr int kRegistered = 11;  // the most the server holds at once
constexpr int kTurnedAway = 2;
constexpr int kWithoutTls = 6;  // of the eleven; the other five finish their handshake
constexpr milliseconds kEventBound(10000);

}  // namespace

HoldResult hold_connection_limit(ProgramMonitor& monitor, TlsClients& tls, int port) {
    HoldResult result;
    const ConnectionOptions to_server{.port = port, .step_limit = kEventBound};
    SSL_CTX* const tls13 = tls.context(Transport::tls13).native_handle();
    const LineCounts before = monitor.counts();
    auto fail = [&](const std::string& why) {
        result.problem = why;
        result.lines = monitor.counts() - before;
        return result;
    };

    std::vector<std::unique_ptr<TlsConnection>> held;
    for (int i = 0; i < kRegistered; ++i) {
        held.push_back(std::make_unique<TlsConnection>(to_server));
        TlsConnection& client = *held.back();
        if (!client.connected() || (i >= kWithoutTls && !client.handshake(tls13, tls.host_name())))
            return fail("idle client " + std::to_string(i + 1) +
                        " could not get in: " + client.error());
        const long want = before[LineKind::connected] + i + 1;
        if (!monitor.wait_for([&](const LineCounts& c) { return c[LineKind::connected] >= want; },
                              kEventBound))
            return fail("no connected line for idle client " + std::to_string(i + 1));
    }

    // Both latecomers are closed at once: one sees its handshake fail, one only a close.
    for (int i = 0; i < kTurnedAway; ++i) {
        TlsConnection late(to_server);
        if (!late.connected())
            continue;  // refused outright: turned away as well
        const bool got_in =
            i == 0 ? late.handshake(tls13, tls.host_name()) : !late.receive_all().empty();
        if (late.timed_out())
            return fail("client " + std::to_string(kRegistered + i + 1) +
                        " was neither served nor closed");
        if (got_in)
            return fail("client " + std::to_string(kRegistered + i + 1) +
                        " got in past the connection limit");
    }
    const long rejected_want = before[LineKind::rejected_limit] + kTurnedAway;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::rejected_limit] >= rejected_want; },
            kEventBound))
        return fail("the latecomers were not rejected for the connection limit");

    // The eleven leave; the registry must empty and print one line per client.
    held.clear();
    const long disconnect_want = before[LineKind::disconnected] + kRegistered + kTurnedAway;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::disconnected] >= disconnect_want; },
            kEventBound))
        return fail("not every held or rejected client got its disconnect line");

    result.lines = monitor.counts() - before;
    const LineCounts& d = result.lines;
    if (d[LineKind::connected] != kRegistered || d[LineKind::rejected_limit] != kTurnedAway ||
        d[LineKind::disconnected] != kRegistered + kTurnedAway ||
        d[LineKind::handshake_failed] != kWithoutTls || d.accepted() != kRegistered + kTurnedAway) {
        result.problem = "lines during the hold: " + d.summary();
        return result;
    }
    result.passed = true;
    return result;
}

}  // namespace autologin
