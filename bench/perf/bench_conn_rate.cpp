// Connection rate and server CPU per connection against nginx and the in-memory floor.
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

#include "autologin_peer.h"
#include "bench.h"
#include "client.h"
#include "handshake_floor.h"
#include "load_generator.h"
#include "nginx_peer.h"
#include "tools/runner/cpu_pin.h"
#include "tools/runner/proc_sampler.h"

namespace autologin::perf {

namespace {

struct Probe {
    std::string reply;
    std::string tls;  // protocol, cipher, group
    int tickets = 0;
};

// One connection whose reply is a 429: a fresh program admits its first requests.
Probe probe_429(SSL_CTX* ctx, int port, const std::string& request) {
    Probe probe;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto connection = open_connection(ctx, port, std::chrono::seconds(12));
        send_all(*connection, request);
        probe.reply = connection->read_reply();
        probe.tls = connection->description();
        probe.tickets = connection->tickets();
        if (reply_status(probe.reply) == 429)
            return probe;
    }
    throw std::runtime_error("no 429 from port " + std::to_string(port));
}

std::string shape(const std::string& reply) {
    const std::string head = parse_reply(reply).head;
    int headers = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
        ++headers;
    }
    return head.substr(0, head.find("\r\n")) + ", " + std::to_string(headers) + " headers, " +
           std::to_string(reply.size()) + " B";
}

struct Measured {
    double rate = 0;          // connections per second
    double cpu_per_conn = 0;  // server seconds per connection
    double busy = 0;          // server CPU seconds per second
    double client_per_conn = 0;
    double share_429 = 0;
    std::uint64_t errors = 0;
};

Measured measure(const Config& config, SSL_CTX* ctx, int port, pid_t server,
                 const std::string& request) {
    LoadGenerator load(ctx, port, request, config.concurrency);
    double cpu_start = 0;
    double cpu_end = 0;
    const LoadWindow window = load.run(
        config.warmup, config.measure, [&] { cpu_start = proc::cpu_seconds(server); },
        [&] { cpu_end = proc::cpu_seconds(server); });
    if (window.completed == 0)
        throw std::runtime_error("no connection completed on port " + std::to_string(port));
    const double n = static_cast<double>(window.completed);
    return {n / window.seconds,
            (cpu_end - cpu_start) / n,
            (cpu_end - cpu_start) / window.seconds,
            window.client_cpu_seconds / n,
            static_cast<double>(window.status_429) / n,
            window.errors};
}

// The server the program is held against.
struct Peer {
    int port = 0;
    pid_t pid = -1;  // the process that does the work: nginx's worker
    std::string name;
};

struct Series {
    std::vector<double> ours_rate, peer_rate, rate_ratio;
    std::vector<double> ours_cpu, peer_cpu, cpu_ratio;
    std::vector<double> floor_hs, floor_conn, floor_ratio;
    std::vector<double> ours_busy, peer_busy, client_cpu, ours_429, peer_429;
    std::uint64_t errors = 0;
};

std::string percent(double fraction) {
    return fixed(fraction * 100, 1) + "%";
}

}  // namespace

void bench_conn_rate(const Config& config, Report& report) {
    const std::string request = command_request(config.secret);
    AutologinPeer ours({config.autologin}, config.server_cpu);
    ours.answer_commands("false");
    // The peer: nginx, or with --compare another build of the program.
    std::unique_ptr<NginxPeer> nginx_server;
    std::unique_ptr<AutologinPeer> other;
    Peer peer;
    if (config.compare.empty()) {
        nginx_server = std::make_unique<NginxPeer>(config.nginx, config.chain_file, config.key_file,
                                                   config.server_cpu);
        peer = {nginx_server->port(), nginx_server->worker_pid(), "nginx"};
    } else {
        other = std::make_unique<AutologinPeer>(std::vector<std::string>{config.compare},
                                                config.server_cpu);
        other->answer_commands("false");
        peer = {other->port(), other->pid(), "compared build"};
    }
    HandshakeFloor floor;

    for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        const std::string name = version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2";
        ClientContext ctx = make_client_context({.version = version});
        const Probe our_probe = probe_429(ctx.get(), ours.port(), request);
        const Probe peer_probe = probe_429(ctx.get(), peer.port, request);

        Series s;
        for (int round = 0; round < config.rounds; ++round) {
            Measured a;
            Measured b;
            // ABBA across rounds, so a drift in the machine's load hits both sides alike.
            if (round % 2 == 0) {
                a = measure(config, ctx.get(), ours.port(), ours.pid(), request);
                b = measure(config, ctx.get(), peer.port, peer.pid, request);
            } else {
                b = measure(config, ctx.get(), peer.port, peer.pid, request);
                a = measure(config, ctx.get(), ours.port(), ours.pid(), request);
            }
            // The floor runs on the servers' CPU while both servers are idle.
            pin_this_thread(config.server_cpu);
            const FloorCost cost =
                floor.run(version, config.floor_connections, request, our_probe.reply);
            pin_this_thread(config.client_cpu);

            s.ours_rate.push_back(a.rate);
            s.peer_rate.push_back(b.rate);
            s.rate_ratio.push_back(a.rate / b.rate);
            s.ours_cpu.push_back(a.cpu_per_conn);
            s.peer_cpu.push_back(b.cpu_per_conn);
            s.cpu_ratio.push_back(a.cpu_per_conn / b.cpu_per_conn);
            s.floor_hs.push_back(cost.handshake_us * 1e-6);
            s.floor_conn.push_back(cost.connection_us * 1e-6);
            s.floor_ratio.push_back(a.cpu_per_conn / (cost.connection_us * 1e-6));
            s.ours_busy.push_back(a.busy);
            s.peer_busy.push_back(b.busy);
            s.client_cpu.push_back(a.client_per_conn);
            s.client_cpu.push_back(b.client_per_conn);
            s.ours_429.push_back(a.share_429);
            s.peer_429.push_back(b.share_429);
            s.errors += a.errors + b.errors;
        }

        const std::string tag = name + ", c=" + std::to_string(config.concurrency);
        report.section("Connection rate, " + name +
                       " (full handshake + 1 request + 429 + close; ABBA rounds of " +
                       fixed(config.measure.count() / 1000.0, 1) + " s)");
        const Spread rate = spread(s.rate_ratio);
        report.add({"conn/s, " + tag, fixed(median(s.ours_rate), 0) + "/s",
                    peer.name + " " + fixed(median(s.peer_rate), 0) + "/s", ratio_text(rate),
                    ">= 1.0x " + peer.name, verdict_at_least(rate, 1.0)});
        // Against nginx the aim is a clear lead; against another build of ours, no loss.
        const double cpu_limit = config.compare.empty() ? 0.90 : 1.0;
        const Spread cpu = spread(s.cpu_ratio);
        report.add({"server CPU/conn, " + name, micros(median(s.ours_cpu)),
                    peer.name + " " + micros(median(s.peer_cpu)), ratio_text(cpu),
                    "<= " + fixed(cpu_limit, 2) + "x " + peer.name,
                    verdict_at_most(cpu, cpu_limit)});
        const Spread vs_floor = spread(s.floor_ratio);
        report.add({"server CPU/conn vs in-memory floor, " + name, micros(median(s.ours_cpu)),
                    "floor " + micros(median(s.floor_conn)), ratio_text(vs_floor), "info", ""});
        report.add({"in-memory floor: handshake / whole conn, " + name, "",
                    micros(median(s.floor_hs)) + " / " + micros(median(s.floor_conn)), "",
                    "reference", ""});
        report.add({"server core busy (CPU s per s)", percent(median(s.ours_busy)),
                    peer.name + " " + percent(median(s.peer_busy)), "", "info", ""});
        report.add({"client CPU/conn (load generator)", "", micros(median(s.client_cpu)), "",
                    "info", s.errors == 0 ? "0 errors" : std::to_string(s.errors) + " errors"});
        report.add({"replies that were 429", percent(median(s.ours_429)),
                    peer.name + " " + percent(median(s.peer_429)), "", "nearly all", ""});
        report.note(name + " reply, autologin: " + shape(our_probe.reply) + "; " + our_probe.tls +
                    "; " + std::to_string(our_probe.tickets) + " session tickets sent");
        report.note(name + " reply, " + peer.name + ": " + shape(peer_probe.reply) + "; " +
                    peer_probe.tls + "; " + std::to_string(peer_probe.tickets) +
                    " session tickets sent");
        if (parse_reply(peer_probe.reply).body != parse_reply(our_probe.reply).body)
            report.note("WARNING: the two 429 bodies differ");
    }
    ours.stop_answering();
    report.section("Memory after the load runs");
    report.add({"RSS (anon) after all conn-rate rounds",
                std::to_string(proc::rss_kib(ours.pid())) + " KiB (" +
                    std::to_string(proc::rss_anon_kib(ours.pid())) + ")",
                peer.name + " " + std::to_string(proc::rss_kib(peer.pid)) + " KiB (" +
                    std::to_string(proc::rss_anon_kib(peer.pid)) + ")",
                "", "info", ""});
    report.note(
        "commands admitted by the rate limiter during the load runs and answered "
        "\"false\" by the harness: " +
        std::to_string(ours.commands()));
}

}  // namespace autologin::perf
