#include "startstop/stop_cycle.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "common/client_hello.h"
#include "common/output_line.h"
#include "common/program_monitor.h"
#include "startstop/held_clients.h"
#include "support/port_holder.h"
#include "tools/client/expected_reply.h"
#include "tools/client/request.h"

namespace autologin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kEventBound(10000);
constexpr double kStopBound = 2.0;           // seconds, with nothing to wait for
constexpr double kCommandStopBound = 13.0;   // with a command waiting out its 10 s
constexpr double kCommandWaitAtLeast = 9.5;  // from the CMD line on: the wait is not cut short
const std::array<int, 3> kPorts{13337, 23337, 33337};
// Longer than a client must have been silent before the server closes it to make room.
constexpr std::chrono::milliseconds kSilentLongEnough(300);

// What the lines of one cycle must add up to, once the program has ended.
struct Expected {
    long connected = 0;
    long rejected = 0;
    long closed_for_room = 0;
    long handshake_failed = 0;
    long disconnected = 0;
    long commands = 0;
    long queued = 0;  // clients behind a waiting command: taken in and failed, or never seen
};

}  // namespace

const char* state_name(StartState state) {
    static constexpr std::array<const char*, 10> names{"idle",
                                                       "no_port",
                                                       "first_port_held",
                                                       "two_ports_held",
                                                       "handshake_pending",
                                                       "hello_partial",
                                                       "request_half_read",
                                                       "connection_limit",
                                                       "stop_at_once",
                                                       "command_waiting"};
    return names[static_cast<std::size_t>(state)];
}

const char* stop_name(StopBy stop) {
    static constexpr std::array<const char*, 3> names{"exit", "exit+CR", "end of input"};
    return names[static_cast<std::size_t>(stop)];
}

StopCycle::StopCycle(const CycleSettings& settings)
    : settings_(settings), hello_(capture_client_hello(HelloFlavor::tls13, settings.host_name)) {}

CycleResult StopCycle::run(StartState state, StopBy stop, int clients, bool noise, long serial) {
    CycleResult result;
    auto fail = [&](const std::string& why) {
        result.problem = why;
        return result;
    };

    std::unique_ptr<PortHolder> holder;
    int expected_port = kPorts[0];
    if (state == StartState::no_port)
        holder = std::make_unique<PortHolder>(std::vector<int>(kPorts.begin(), kPorts.end()));
    if (state == StartState::first_port_held) {
        holder = std::make_unique<PortHolder>(std::vector<int>{kPorts[0]});
        expected_port = kPorts[1];
    }
    if (state == StartState::two_ports_held) {
        holder = std::make_unique<PortHolder>(std::vector<int>{kPorts[0], kPorts[1]});
        expected_port = kPorts[2];
    }

    ProgramMonitor monitor(settings_.program, true);
    Expected expected;
    Clock::time_point command_seen;

    if (state != StartState::stop_at_once) {
        const LineKind first =
            state == StartState::no_port ? LineKind::cant_start : LineKind::started;
        if (!monitor.wait_for([&](const LineCounts& c) { return c[first] > 0; }, kEventBound))
            return fail(std::string("no ") + line_kind_name(first) + " line");
        if (state != StartState::no_port && monitor.port() != expected_port)
            return fail("started on port " + std::to_string(monitor.port()));
    }

    HeldClients held(expected_port, settings_.host_name);
    const auto wait_connected = [&](long count) {
        return monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::connected] >= count; }, kEventBound);
    };
    const std::string request =
        signed_command("quiet-" + std::to_string(serial), "v", false, "", settings_.host_name);

    // The half requests must have been read before the stop: the server's reactor reports
    // their bytes no later than a connection opened after them, so once that connection's
    // line is out, the reads are done and the connections are waiting for more. (A read that
    // completes only after the stop has closed its socket is handled differently; that
    // race is not what these cycles check.) The probe is silent, so it fails its handshake
    // at the stop. At the limit, the probe takes the place of the first client, silent
    // longest: its disconnect line comes now instead of at the stop, and a handshake of its
    // that was pending ends without a line of its own.
    const auto probe_after_reads = [&] {
        if (expected.connected >= 11) {
            std::this_thread::sleep_for(kSilentLongEnough);
            ++expected.closed_for_room;
            if (state == StartState::request_half_read)
                ++expected.disconnected;
            else
                --expected.handshake_failed;
        }
        if (!held.open_silent() || !wait_connected(expected.connected + 1))
            return false;
        ++expected.connected;
        ++expected.handshake_failed;
        ++expected.disconnected;
        return true;
    };

    // Clients of the three kinds in turn: silent, half a hello, half a request.
    const auto open_mixed = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int kind = i % 3;
            const bool opened = kind == 0   ? held.open_silent()
                                : kind == 1 ? held.open_partial_hello(hello_)
                                            : held.open_half_request(request);
            if (!opened || !wait_connected(expected.connected + 1))
                return false;
            ++expected.connected;
            // At the stop, a handshake still pending fails and says so; a read just ends.
            if (kind != 2) {
                ++expected.handshake_failed;
                ++expected.disconnected;
            }
        }
        return true;
    };

    switch (state) {
        case StartState::handshake_pending:
        case StartState::hello_partial:
        case StartState::request_half_read:
            for (int i = 0; i < clients; ++i) {
                const bool opened = state == StartState::handshake_pending ? held.open_silent()
                                    : state == StartState::hello_partial
                                        ? held.open_partial_hello(hello_)
                                        : held.open_half_request(request);
                if (!opened || !wait_connected(i + 1))
                    return fail("client " + std::to_string(i + 1) + " could not get in");
            }
            expected.connected = clients;
            if (state != StartState::request_half_read) {
                expected.handshake_failed = clients;
                expected.disconnected = clients;
            } else if (!probe_after_reads())
                return fail("the probe behind the half requests could not get in");
            break;
        case StartState::connection_limit:
            if (!open_mixed(11))
                return fail("the eleven clients could not get in");
            if (!probe_after_reads())
                return fail("the twelfth client did not get in");
            break;
        case StartState::command_waiting:
            if (!held.send_command(request))
                return fail("the command could not be sent");
            if (!monitor.wait_for([](const LineCounts& c) { return c[LineKind::command] > 0; },
                                  kEventBound))
                return fail("no CMD line");
            command_seen = Clock::now();
            expected.commands = 1;
            expected.connected = 1;
            expected.disconnected = 1;
            // Latecomers queue behind the waiting command: nothing serves them meanwhile.
            for (int i = 1; i < clients; ++i) {
                if (!held.open_silent())
                    return fail("a client behind the command could not connect");
                ++expected.queued;
            }
            break;
        default:
            break;
    }

    if (noise && state != StartState::no_port && state != StartState::stop_at_once &&
        state != StartState::command_waiting && expected.connected < 11) {
        // None of these is "exit". The proof that the parent channel read past them is a
        // command after them whose "true" (sent by the monitor) gets through.
        for (const char* line : {"EXIT", "exit ", " exit", "", "TRUE", "quit", "exit\t"})
            monitor.send_line(line);
        const std::string reply = held.exchange(
            signed_command("ok-" + std::to_string(serial), "v", false, "", settings_.host_name));
        if (reply != expected::answer_reply(true))
            return fail("after lines that are not \"exit\", a command got \"" +
                        reply.substr(0, 60) + "\"");
        ++expected.connected;
        ++expected.disconnected;
        ++expected.commands;
    }

    const auto stop_time = Clock::now();
    if (stop == StopBy::exit_line)
        monitor.send_line("exit");
    else if (stop == StopBy::exit_crlf)
        monitor.send_line("exit\r");
    else
        monitor.close_input();
    const double bound = state == StartState::command_waiting ? kCommandStopBound : kStopBound;
    const std::optional<int> code =
        monitor.wait_exit(milliseconds(static_cast<long>(bound * 1000) + 5000));
    result.stop_seconds = std::chrono::duration<double>(Clock::now() - stop_time).count();
    if (!code)
        return fail("still running " + std::to_string(result.stop_seconds) + " s after the stop");
    if (*code != 0)
        return fail("exit code " + std::to_string(*code));
    if (result.stop_seconds >= bound)
        return fail("the stop took " + std::to_string(result.stop_seconds) + " s");

    const std::vector<std::string> lines = monitor.all_lines();
    const std::string stop_line =
        "LOG: Local web server stopped on port " + std::to_string(expected_port);
    if (lines.empty() || lines.back() != stop_line)
        return fail("last line \"" + (lines.empty() ? std::string() : lines.back()) +
                    "\", not the stop line");
    const LineCounts c = monitor.counts();
    if (c[LineKind::stopped] != 1 || c[LineKind::unexpected] != 0 || c[LineKind::server_error] != 0)
        return fail("lines: " + c.summary());
    if (state == StartState::stop_at_once) {
        // The port may or may not have been opened before the stop; nothing else happens.
        if (c[LineKind::started] + c[LineKind::stopped] != static_cast<long>(lines.size()))
            return fail("lines: " + c.summary());
        result.passed = true;
        return result;
    }

    long queued_seen = 0;
    if (state == StartState::command_waiting) {
        const double waited = std::chrono::duration<double>(Clock::now() - command_seen).count();
        if (waited < kCommandWaitAtLeast)
            return fail("the command's wait was cut short: " + std::to_string(waited) + " s");
        if (c[LineKind::answer_failed] != 1)
            return fail("no Failed answer for the unanswered command: " + c.summary());
        const std::string reply = held.command_reply();
        if (reply != expected::answer_reply(false))
            return fail("the waiting client got \"" + reply.substr(0, 80) + "\"");
        // A latecomer that the server took in before it stopped failed its handshake.
        queued_seen = c[LineKind::connected] - expected.connected;
        if (queued_seen < 0 || queued_seen > expected.queued ||
            c[LineKind::handshake_failed] != queued_seen)
            return fail("latecomers: " + c.summary());
    }
    if (c[LineKind::connected] != expected.connected + queued_seen ||
        c[LineKind::rejected_limit] != expected.rejected ||
        c[LineKind::closed_for_room] != expected.closed_for_room ||
        c[LineKind::handshake_failed] != expected.handshake_failed + queued_seen ||
        c[LineKind::disconnected] != expected.disconnected + queued_seen ||
        c[LineKind::command] != expected.commands ||
        c[LineKind::cant_start] != (state == StartState::no_port ? 1 : 0))
        return fail("lines: " + c.summary());
    held.close_all();
    result.passed = true;
    return result;
}

}  // namespace autologin
