// Verdict latency: the parent writes "true", the client has the whole answer. Held against a
// plain pipe round trip between two processes, sampled in between in the same run.
#include <openssl/ssl.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "autologin_peer.h"
#include "bench.h"
#include "client.h"
#include "tools/client/expected_reply.h"

namespace autologin::perf {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

void bench_latency(const Config& config, Report& report) {
    const std::string request = command_request(config.secret);
    AutologinPeer ours({config.autologin}, config.server_cpu);
    // cat passes each line on as soon as it has read it.
    ChildProcess echo({"/bin/cat"}, ChildOptions{.cpu = config.server_cpu});
    ClientContext ctx = make_client_context({});

    std::vector<double> verdict;
    std::vector<double> pipe;
    std::vector<Clock::time_point> sent;
    int refused = 0;
    for (int i = 0; i < config.latency_samples; ++i) {
        const auto connection = open_connection(ctx.get(), ours.port(), std::chrono::seconds(12));
        // At most 3 requests in any 1000 ms of the server's clock, so each one is admitted:
        // 350 ms after the last and 1100 ms after the one three back, a margin for the
        // scheduling delays of a busy machine.
        if (!sent.empty()) {
            auto next = sent.back() + milliseconds(350);
            if (sent.size() >= 3)
                next = std::max(next, sent[sent.size() - 3] + milliseconds(1100));
            std::this_thread::sleep_until(next);
        }
        sent.push_back(Clock::now());
        send_all(*connection, request);
        std::optional<std::string> line;
        do {
            line = ours.next_line(std::chrono::seconds(5));
        } while (line && !line->starts_with("CMD: ") && !line->starts_with("LOG: Answer sent"));
        if (!line || !line->starts_with("CMD: ")) {
            ++refused;
            continue;
        }
        const auto start = Clock::now();
        ours.write_line("true");
        const std::string reply = connection->read_reply();
        const auto end = Clock::now();
        if (parse_reply(reply).body != expected::kOkJson)
            throw std::runtime_error("unexpected answer to a verdict: " + reply);
        verdict.push_back(seconds_between(start, end));
        ours.wait_for_line("LOG: Client disconnected", std::chrono::seconds(5));

        for (int trip = 0; trip < config.pipe_trips_per_sample; ++trip) {
            const auto out = Clock::now();
            echo.write_line("true");
            if (!echo.read_line(std::chrono::seconds(5)))
                throw std::runtime_error("the pipe echo does not answer");
            pipe.push_back(seconds_between(out, Clock::now()));
        }
    }

    report.section("Verdict latency (parent writes \"true\" -> client has the whole answer; " +
                   std::to_string(verdict.size()) + " samples, ~3/s)");
    const double excess = median(verdict) - median(pipe);
    report.add({"verdict latency, median", micros(median(verdict)),
                "pipe round trip " + micros(median(pipe)),
                std::string("+").append(micros(excess)).append(" over floor"), "<= floor + 100 us",
                excess <= 100e-6 ? "met" : "NOT met"});
    report.add({"verdict latency, p99", micros(percentile(verdict, 99)),
                "pipe round trip " + micros(percentile(pipe, 99)), "", "info", ""});
    if (refused > 0)
        report.note(std::to_string(refused) + " latency requests got no CMD line (refused)");
}

}  // namespace autologin::perf
