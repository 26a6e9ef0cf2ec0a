#include "abuse/limit_hold.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tools/client/tls_connection.h"

namespace autologin {

using std::chrono::milliseconds;

namespace {

constexpr int kRegistered = 11;  // the most the server holds at once
constexpr int kLatecomers = 2;
constexpr int kWithoutTls = 6;  // of the eleven; the other five finish their handshake
constexpr milliseconds kEventBound(10000);
// Longer than a client must have been silent before the server closes it to make room.
constexpr milliseconds kSilentLongEnough(300);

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
    std::this_thread::sleep_for(kSilentLongEnough);

    // Each latecomer takes the place of the idle client silent longest, which sees its
    // connection end without a byte. The latecomers stay until both are in.
    std::vector<std::unique_ptr<TlsConnection>> late;
    for (int i = 0; i < kLatecomers; ++i) {
        late.push_back(std::make_unique<TlsConnection>(to_server));
        if (!late.back()->handshake(tls13, tls.host_name()))
            return fail("client " + std::to_string(kRegistered + i + 1) +
                        " did not get in: " + late.back()->error());
        TlsConnection& evicted = *held[static_cast<std::size_t>(i)];
        if (!evicted.receive_all().empty() || evicted.timed_out())
            return fail("idle client " + std::to_string(i + 1) + " was not closed for room");
    }
    const long closed_want = before[LineKind::closed_for_room] + kLatecomers;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::closed_for_room] >= closed_want; },
            kEventBound))
        return fail("the idle clients were not closed for the latecomers");

    // Everyone leaves; the registry must empty and print one line per client.
    held.clear();
    late.clear();
    const long disconnect_want = before[LineKind::disconnected] + kRegistered + kLatecomers;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::disconnected] >= disconnect_want; },
            kEventBound))
        return fail("not every held client or latecomer got its disconnect line");

    // The two closed for room were silent on plain TCP: their handshakes end without a line.
    result.lines = monitor.counts() - before;
    const LineCounts& d = result.lines;
    if (d[LineKind::connected] != kRegistered + kLatecomers ||
        d[LineKind::closed_for_room] != kLatecomers || d[LineKind::rejected_limit] != 0 ||
        d[LineKind::disconnected] != kRegistered + kLatecomers ||
        d[LineKind::handshake_failed] != kWithoutTls - kLatecomers ||
        d.accepted() != kRegistered + kLatecomers) {
        result.problem = "lines during the hold: " + d.summary();
        return result;
    }
    result.passed = true;
    return result;
}

}  // namespace autologin
