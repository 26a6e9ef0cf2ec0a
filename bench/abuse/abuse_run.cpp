#include "abuse/abuse_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "abuse/limit_hold.h"
#include "abuse/scenario.h"
#include "abuse/tls_clients.h"
#include "common/program_monitor.h"
#include "config.h"
#include "tools/client/expected_reply.h"
#include "tools/client/tls_client.h"

namespace autologin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kEventBound(10000);
// A backlog of expensive handshakes can keep the server busy for a while after its clients
// have gone.
constexpr milliseconds kSettleBound(60000);
constexpr long kWarmUp = 400;
constexpr long kHelloSamples = 10;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// What the clients' commands must look like on the parent's side: "CMD: ok-N,1,0,srv-N",
// "CMD: ok-N,0,1," or "CMD: no-N,0,0," (N a serial number), nothing more.
bool well_formed_command(const std::string& line) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos || line.size() < 8)
        return false;
    const std::string auth = line.substr(5, comma - 5);
    const std::string rest = line.substr(comma + 1);
    if ((auth.rfind("ok-", 0) != 0 && auth.rfind("no-", 0) != 0) || !digits(auth.substr(3)))
        return false;
    if (rest == "0,1," || rest == "0,0,")
        return true;
    return rest.rfind("1,0,srv-", 0) == 0 && digits(rest.substr(8));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The parent's verdict makes the answer: a final, verified request that must get through.
// Returns the reply ("" on a failure, which goes to `failure`).
std::string final_command(const std::string& ca_file, int port, const std::string& host,
                          std::string& failure) {
    TlsClientOptions options;
    options.host = host;
    options.port = port;
    options.ca_file = ca_file;
    const std::string request = signed_command("ok-final", "final-value", false, kWebOrigin, host);
    // The flood may have filled the rate limiter's window; it empties within a second.
    std::string reply;
    for (int attempt = 0; attempt < 4; ++attempt) {
        try {
            reply = https_exchange(options, request);
        } catch (const std::exception& e) {
            failure = e.what();
            return "";
        }
        if (reply != expected::too_many_requests_reply())
            return reply;
        std::this_thread::sleep_for(milliseconds(1100));
    }
    failure = " (429 on every attempt)";
    return reply;
}

}  // namespace

void AbuseRun::check(bool condition, const std::string& what) {
    if (!condition)
        failures_.push_back(what);
}

bool AbuseRun::run() {
    ProgramMonitor monitor(options_.program, !options_.log_file.empty());
    if (!monitor.wait_for(
            [](const LineCounts& c) {
                return c[LineKind::started] > 0 || c[LineKind::cant_start] > 0;
            },
            kEventBound) ||
        monitor.port() == 0) {
        std::printf("FAIL: the program did not start listening:\n%s",
                    monitor.recent_lines().c_str());
        return false;
    }
    const int port = monitor.port();
    const std::string host = lower(kHostName);

    const ScenarioCatalog catalog({host, kSigningSecret, kWebOrigin, options_.origin_checked});
    TlsClients tls(options_.ca_file, host);
    LoadDriver::Settings settings;
    settings.port = port;
    settings.concurrency = options_.concurrency;
    LoadDriver driver(catalog, tls, settings);
    Kind only = Kind::tcp_close;
    const bool one_kind = !options_.only_kind.empty();
    if (one_kind && !kind_from_name(options_.only_kind, only)) {
        std::printf("no client kind \"%s\"\n", options_.only_kind.c_str());
        return false;
    }
    const auto mixed = [&catalog, one_kind, only](std::mt19937_64& random) {
        return one_kind ? only : catalog.pick(random);
    };

    // The server may still be working through clients that have already gone: settled means
    // it has taken in every client that connected since `base` and ended each of them.
    const auto settle = [&monitor](const LineCounts& base, long connected, const char* when) {
        const bool settled = monitor.wait_for(
            [&](const LineCounts& c) {
                return c.accepted() - base.accepted() >= connected && c.open() == 0;
            },
            kSettleBound);
        if (!settled)
            std::printf("not settled %s: %s\n", when, (monitor.counts() - base).summary().c_str());
        return settled;
    };

    // Warm-up: every code path once, so that what the libraries allocate for good is in the
    // idle figures.
    std::printf("warm-up: %ld clients, one hold of the connection limit\n", kWarmUp);
    const LineCounts warm_base = monitor.counts();
    const Tally warm = driver.run(kWarmUp, mixed);
    check(warm.problems == 0, "warm-up clients saw what they should not: " +
                                  (warm.first_problems.empty() ? "" : warm.first_problems[0]));
    check(settle(warm_base, warm.connected, "after the warm-up"), "warm-up never settled");
    const HoldResult warm_hold = hold_connection_limit(monitor, tls, port);
    check(warm_hold.passed, "warm-up hold: " + warm_hold.problem);
    std::string failure;
    const std::string warm_answer = final_command(options_.ca_file, port, host, failure);
    check(warm_answer == expected::answer_reply(true),
          "warm-up command: \"" + warm_answer + "\"" + failure);
    check(settle(monitor.counts(), 0, "after the warm-up command"), "warm-up never settled");

    // The last socket closes just after its disconnect line: take the idle figures once the
    // count of descriptors holds still.
    idle_ = proc::sample(monitor.pid());
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        const proc::Sample again = proc::sample(monitor.pid());
        const bool still = again.fds == idle_.fds;
        idle_ = again;
        if (still)
            break;
    }
    const LineCounts lines_before = monitor.counts();
    const std::size_t commands_before = monitor.commands().size();
    peak_rss_kib_ = idle_.rss_kib;
    peak_fds_ = idle_.fds;
    const auto sample_peaks = [&] {
        const proc::Sample now = proc::sample(monitor.pid());
        peak_rss_kib_ = std::max(peak_rss_kib_, now.rss_kib);
        peak_fds_ = std::max(peak_fds_, now.fds);
    };

    // The soak: the mix in parts, each followed by a hold of the connection limit.
    const auto start = Clock::now();
    Tally total;
    LineCounts held;
    const int parts = std::max(1, options_.holds);
    for (int part = 0; part < parts; ++part) {
        const long share =
            options_.connections / parts + (part == 0 ? options_.connections % parts : 0);
        total.add(driver.run(share, mixed, sample_peaks));
        std::printf("  %ld clients done after %.1f s\n", total.sessions, seconds_since(start));
        check(settle(lines_before, total.connected + held.accepted(), "after a part of the mix"),
              "the server never caught up with the mix");
        if (part < options_.holds) {
            const HoldResult hold = hold_connection_limit(monitor, tls, port);
            check(hold.passed, "hold " + std::to_string(part + 1) + ": " + hold.problem);
            held = held + hold.lines;
        }
    }
    const double soak_seconds = seconds_since(start);
    soak_cpu_seconds_ = proc::sample(monitor.pid()).run_seconds - idle_.run_seconds;
    soak_accepted_ = (monitor.counts() - lines_before).accepted();

    // What one ClientHello costs the server, by key share: the finite-field group against
    // the usual elliptic curve.
    for (const Kind kind : {Kind::hello_close, Kind::hello_ffdhe}) {
        const double cpu_before = proc::sample(monitor.pid()).run_seconds;
        const Tally sample = driver.run(kHelloSamples, [kind](std::mt19937_64&) { return kind; });
        total.add(sample);
        check(settle(lines_before, total.connected + held.accepted(), "after a sample"),
              "the server never caught up with the sample");
        const double cpu_ms = (proc::sample(monitor.pid()).run_seconds - cpu_before) * 1000.0 /
                              static_cast<double>(kHelloSamples);
        (kind == Kind::hello_ffdhe ? ffdhe_cpu_ms_ : x25519_cpu_ms_) = cpu_ms;
    }
    const double active_seconds = seconds_since(start);

    // The disconnect line comes just before the socket's close: give the last closes a moment
    // (there is no event to wait on for a descriptor of another process).
    after_ = proc::sample(monitor.pid());
    for (int i = 0; i < 50 && after_.fds != idle_.fds; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        after_ = proc::sample(monitor.pid());
    }
    const LineCounts lines = monitor.counts() - lines_before;
    const LineCounts mix = lines - held;

    // Every client the server took in is in its books exactly once.
    check(total.problems == 0, std::to_string(total.problems) + " clients saw the wrong thing");
    check(total.timed_out == 0, std::to_string(total.timed_out) + " clients were left hanging");
    check(mix.accepted() == total.connected, "accepted " + std::to_string(mix.accepted()) +
                                                 " vs connected " +
                                                 std::to_string(total.connected));
    check(lines[LineKind::disconnected] == lines.accepted(),
          "disconnect lines " + std::to_string(lines[LineKind::disconnected]) +
              " vs connected + "
              "rejected " +
              std::to_string(lines.accepted()));
    // A client that is gone before the accept policy reads its address counts as remote.
    const long rejected = mix[LineKind::rejected_limit] + mix[LineKind::rejected_remote];
    check(mix[LineKind::handshake_failed] + rejected == total.raw_connected + total.turned_away,
          "handshake failures + rejections do not match the clients that never got TLS");
    check(total.turned_away <= rejected,
          "TLS clients failed their handshake without being rejected");
    check(mix[LineKind::answer_ok] == total.count(Observed::served_ok), "answer OK lines");
    check(mix[LineKind::answer_failed] == total.count(Observed::served_failed),
          "answer Failed lines");
    check(mix[LineKind::answer_400] == total.count(Observed::served_400), "answer 400 lines");
    check(mix[LineKind::answer_429] == total.count(Observed::too_many), "answer 429 lines");
    check(mix[LineKind::command] ==
              total.count(Observed::served_ok) + total.count(Observed::served_failed),
          "CMD lines vs commands served");
    check(one_kind || total.count(Observed::too_many) > 0, "the flood never met the rate limit");
    const long admitted = total.count(Observed::served_ok) + total.count(Observed::served_failed) +
                          total.count(Observed::served_400);
    const long admit_bound = 3 * (static_cast<long>(active_seconds) + 2);
    check(admitted <= admit_bound, "the rate limit let " + std::to_string(admitted) +
                                       " requests through in " + std::to_string(active_seconds) +
                                       " s");

    // Only well-formed, signed commands reach the parent, and their lines are intact.
    const std::vector<std::string> commands = monitor.commands();
    for (std::size_t i = commands_before; i < commands.size(); ++i)
        check(well_formed_command(commands[i]), "malformed command: " + commands[i]);
    for (const std::string& stray : monitor.stray_commands())
        check(false, "reached the parent: " + stray);
    for (const std::string& line : monitor.unexpected_lines())
        check(false, "unexpected output: " + line);

    check(after_.fds == idle_.fds,
          "open descriptors " + std::to_string(idle_.fds) + " -> " + std::to_string(after_.fds));
    // A negative tolerance reports the figure only (a sanitizer's quarantine makes it noise).
    check(options_.rss_tolerance_kib < 0 ||
              after_.rss_kib - idle_.rss_kib <= options_.rss_tolerance_kib,
          "RSS grew by " + std::to_string(after_.rss_kib - idle_.rss_kib) + " KiB");

    // Still whole: a real command still gets its answer, and the stop is orderly.
    const std::string answer = final_command(options_.ca_file, port, host, failure);
    check(answer == expected::answer_reply(true), "final command: \"" + answer + "\"" + failure);
    const std::vector<std::string> all_commands = monitor.commands();
    check(!all_commands.empty() && all_commands.back() == "CMD: ok-final,1,0,final-value",
          "final CMD line");
    monitor.send_line("exit");
    const std::optional<int> code = monitor.wait_exit(kEventBound);
    check(code && *code == 0, "exit code " + (code ? std::to_string(*code) : "(still running)"));
    const LineCounts end = monitor.counts();
    check(end[LineKind::stopped] == 1, "stop line");
    check(end[LineKind::disconnected] == end.accepted(), "disconnect lines over the whole run");

    print_report(total, lines, soak_seconds, tls.resumed());
    if (!options_.log_file.empty()) {
        std::ofstream log(options_.log_file);
        for (const std::string& line : monitor.all_lines())
            log << line << '\n';
    }
    if (!failures_.empty()) {
        std::printf("\nFAILED checks:\n");
        for (const std::string& f : failures_)
            std::printf("  - %s\n", f.c_str());
        std::printf("last lines of the program:\n%s", monitor.recent_lines().c_str());
    }
    return failures_.empty();
}

void AbuseRun::print_report(const Tally& t, const LineCounts& lines, double seconds, long resumed) {
    std::printf("\nclients by kind: run, as expected, mean time per client\n");
    for (std::size_t i = 0; i < kKinds; ++i) {
        const Tally::PerKind& k = t.kinds[i];
        std::printf("  %-15s %7ld %7ld %8.2f ms\n", kind_name(static_cast<Kind>(i)), k.run,
                    k.as_expected,
                    k.run > 0 ? k.seconds * 1000.0 / static_cast<double>(k.run) : 0.0);
    }
    std::printf(
        "well-formed requests: %ld answered 429, %ld OK, %ld Failed, %ld 400 after "
        "admission\n",
        t.count(Observed::too_many), t.count(Observed::served_ok), t.count(Observed::served_failed),
        t.count(Observed::served_400));
    std::printf("TLS sessions resumed: %ld\n", resumed);
    std::printf("program lines: %s\n", lines.summary().c_str());
    std::printf(
        "connections handled: %ld in all; the mix and the holds: %ld in %.1f s, %.0f per "
        "second\n",
        lines.accepted(), soak_accepted_, seconds, static_cast<double>(soak_accepted_) / seconds);
    std::printf(
        "server CPU during the mix and the holds: %.2f s, %.0f us per connection\n",
        soak_cpu_seconds_,
        soak_accepted_ > 0 ? soak_cpu_seconds_ * 1e6 / static_cast<double>(soak_accepted_) : 0.0);
    std::printf("server CPU per ClientHello then close: %.2f ms (X25519), %.2f ms (ffdhe8192)\n",
                x25519_cpu_ms_, ffdhe_cpu_ms_);
    std::printf("RSS: %ld KiB idle, %ld KiB peak, %ld KiB after (%+ld KiB, tolerance %ld KiB)\n",
                idle_.rss_kib, peak_rss_kib_, after_.rss_kib, after_.rss_kib - idle_.rss_kib,
                options_.rss_tolerance_kib);
    std::printf("open descriptors: %d idle, %d peak, %d after\n", idle_.fds, peak_fds_, after_.fds);
}

}  // namespace autologin
