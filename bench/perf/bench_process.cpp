// Start-up time, idle cost and resident memory of the program.
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "autologin_peer.h"
#include "bench.h"
#include "client.h"
#include "nginx_peer.h"
#include "tools/client/expected_reply.h"
#include "tools/runner/proc_sampler.h"

namespace autologin::perf {

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
    double run_seconds = 0;
    long wakeups = 0;
};

Usage usage(pid_t pid) {
    return {proc::run_seconds(pid), proc::context_switches(pid)};
}

}  // namespace

void bench_startup(const Config& config, Report& report) {
    std::vector<double> ours;
    std::vector<double> floor;
    for (int i = 0; i < config.starts; ++i) {
        {
            AutologinPeer peer({config.autologin}, config.server_cpu);
            ours.push_back(std::chrono::duration<double>(peer.startup()).count());
        }
        // The floor: a process with the same libraries that prints its line at once.
        ChildProcess hello({config.self, "--hello"}, ChildOptions{.cpu = config.server_cpu});
        if (!hello.read_line(std::chrono::seconds(5)))
            throw std::runtime_error("--hello printed nothing");
        floor.push_back(std::chrono::duration<double>(Clock::now() - hello.spawned_at()).count());
        hello.close_stdin();  // it runs until the end of its input
        hello.wait_exit(std::chrono::seconds(5));
    }
    report.section("Start-up (spawn -> \"LOG: Local web server started on port\"; " +
                   std::to_string(config.starts) + " starts, alternated with the floor)");
    const double median_ours = median(ours);
    report.add({"start-up, median", micros(median_ours), "exec floor " + micros(median(floor)), "",
                "< 15 ms", median_ours < 15e-3 ? "met" : "NOT met"});
    report.add({"start-up, p90", micros(percentile(ours, 90)),
                "exec floor " + micros(percentile(floor, 90)), "", "info", ""});
}

void bench_idle(const Config& config, Report& report) {
    const double window = static_cast<double>(config.idle.count());
    AutologinPeer ours({config.autologin}, config.server_cpu);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let start-up settle
    const Usage idle_start = usage(ours.pid());
    std::this_thread::sleep_for(config.idle);
    const Usage idle_end = usage(ours.pid());

    // One command that the parent never answers: measured up to just before its time limit.
    ClientContext ctx = make_client_context({});
    const auto connection = open_connection(ctx.get(), ours.port(), std::chrono::seconds(20));
    send_all(*connection, command_request(config.secret));
    ours.wait_for_line("CMD: ", std::chrono::seconds(5));
    const Usage wait_start = usage(ours.pid());
    const auto wait_window = std::chrono::milliseconds(9000);
    std::this_thread::sleep_for(wait_window);
    const Usage wait_end = usage(ours.pid());
    if (parse_reply(connection->read_reply()).body != expected::kFailedJson)
        report.note("WARNING: the unanswered command did not end in {\"status\":\"Failed\"}");

    report.section("Idle cost (all threads; CPU from schedstat, wake-ups = context switches)");
    const double idle_cpu = idle_end.run_seconds - idle_start.run_seconds;
    const long idle_wakeups = idle_end.wakeups - idle_start.wakeups;
    report.add({"idle " + fixed(window, 0) + " s: CPU / wake-ups",
                micros(idle_cpu) + " / " + std::to_string(idle_wakeups), "", "", "0 / 0",
                idle_cpu == 0 && idle_wakeups == 0 ? "met" : "NOT met"});
    const double wait_seconds = std::chrono::duration<double>(wait_window).count();
    const double wait_cpu = wait_end.run_seconds - wait_start.run_seconds;
    const long wait_wakeups = wait_end.wakeups - wait_start.wakeups;
    report.add({"command waiting for the parent, " + fixed(wait_seconds, 0) + " s",
                micros(wait_cpu) + " / " + std::to_string(wait_wakeups) + " wake-ups (" +
                    fixed(static_cast<double>(wait_wakeups) / wait_seconds, 1) + "/s)",
                "", "", "few wake-ups/s",
                static_cast<double>(wait_wakeups) / wait_seconds <= 5 ? "met" : "NOT met"});
}

void bench_memory(const Config& config, Report& report) {
    ClientContext ctx = make_client_context({});
    // [state][side]: state 0 idle, 1 with one connection, 2 with 11; side 0 ours, 1 nginx's
    // worker.
    constexpr int kStates = 3;
    std::vector<double> rss[kStates][2];
    std::vector<double> anon[kStates][2];
    std::vector<double> file[kStates][2];
    const auto settle = std::chrono::milliseconds(300);
    auto sample = [&](int state, int side, pid_t pid) {
        std::this_thread::sleep_for(settle);  // the server's side of the last handshake
        rss[state][side].push_back(static_cast<double>(proc::rss_kib(pid)));
        anon[state][side].push_back(static_cast<double>(proc::rss_anon_kib(pid)));
        file[state][side].push_back(static_cast<double>(proc::rss_file_kib(pid)));
    };
    auto measure = [&](int side, int port, pid_t pid) {
        sample(0, side, pid);
        std::vector<std::unique_ptr<TlsConnection>> clients;
        clients.push_back(open_connection(ctx.get(), port, std::chrono::seconds(10)));
        sample(1, side, pid);
        while (clients.size() < 11) {
            clients.push_back(open_connection(ctx.get(), port, std::chrono::seconds(10)));
        }
        sample(2, side, pid);
    };
    for (int round = 0; round < config.memory_rounds; ++round) {
        {
            AutologinPeer ours({config.autologin}, config.server_cpu);
            measure(0, ours.port(), ours.pid());
        }
        {
            NginxPeer nginx(config.nginx, config.chain_file, config.key_file, config.server_cpu);
            measure(1, nginx.port(), nginx.worker_pid());
        }
    }
    report.section("Memory (VmRSS = RssAnon + RssFile; RssAnon: heap and stacks only; nginx: "
                   "its worker; " +
                   std::to_string(config.memory_rounds) + " fresh starts each)");
    const char* names[kStates] = {"RSS idle", "RSS with 1 idle TLS connection",
                                  "RSS with 11 idle TLS connections"};
    for (int state : {0, 2}) {
        const double ours = median(rss[state][0]);
        const double nginx = median(rss[state][1]);
        const bool idle = state == 0;
        report.add({names[state],
                    fixed(ours, 0) + " KiB (anon " + fixed(median(anon[state][0]), 0) + ", file " +
                        fixed(median(file[state][0]), 0) + ")",
                    "nginx worker " + fixed(nginx, 0) + " KiB (anon " +
                        fixed(median(anon[state][1]), 0) + ", file " +
                        fixed(median(file[state][1]), 0) + ")",
                    fixed(ours / nginx, 2) + "x", idle ? "<= nginx worker" : "info",
                    idle ? (ours <= nginx ? "met" : "NOT met") : ""});
    }
    // Growth of RssAnon from state `from` to state `to`, per connection added.
    auto growth = [&](int side, int from, int to, double connections) {
        return (median(anon[to][side]) - median(anon[from][side])) / connections;
    };
    // The target: (RssAnon with 11 idle connections - RssAnon idle) / 11, each side in its
    // own process. It holds a one-off cost of the first connection (the first handshake's
    // transient memory and the TLS library's lazy set-up), so the two parts are shown too.
    const double ours_per = growth(0, 0, 2, 11);
    const double nginx_per = growth(1, 0, 2, 11);
    report.add({"RssAnon per idle TLS connection (11 from idle)", fixed(ours_per, 1) + " KiB",
                "nginx " + fixed(nginx_per, 1) + " KiB", fixed(ours_per / nginx_per, 2) + "x",
                "<= nginx", ours_per <= nginx_per ? "met" : "NOT met"});
    report.add({"  of which the first connection", fixed(growth(0, 0, 1, 1), 1) + " KiB",
                "nginx " + fixed(growth(1, 0, 1, 1), 1) + " KiB",
                fixed(growth(0, 0, 1, 1) / growth(1, 0, 1, 1), 2) + "x", "info", ""});
    report.add({"  each further connection (1 -> 11)", fixed(growth(0, 1, 2, 10), 1) + " KiB",
                "nginx " + fixed(growth(1, 1, 2, 10), 1) + " KiB",
                fixed(growth(0, 1, 2, 10) / growth(1, 1, 2, 10), 2) + "x", "info", ""});
    report.note(
        "nginx's worker is forked from a master that already loaded the libraries and "
        "the key: library pages (RssFile) count in its RSS only once the worker touches "
        "them, so its idle RSS is low and grows with the first handshakes; RssAnon "
        "compares the two processes' own memory.");
}

}  // namespace autologin::perf
