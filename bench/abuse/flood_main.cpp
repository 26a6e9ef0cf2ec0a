// A hostile local process against the real program: one connection floods it with TLS 1.3
// KeyUpdates that ask for an answer (and throws the answers away) for a few seconds, while
// other clients make full handshakes one after another. Reports the handshakes' times, how
// long "exit" then takes and the exit status. A connection that the program turns away is
// replaced at once, so the flood lasts the whole time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/client/client_context.h"
#include "tools/client/request.h"
#include "tools/client/tls_connection.h"
#include "tools/runner/port_lock.h"
#include "tools/runner/program.h"

namespace {

using namespace autologin;
using Clock = std::chrono::steady_clock;
using std::chrono::duration;

struct FloodCount {
    long key_updates = 0;
    int connections = 0;
};

FloodCount flood(int port, Clock::time_point end) {
    const ClientContext context = make_client_context({.version = TLS1_3_VERSION});
    FloodCount count;
    while (Clock::now() < end) {
        TlsConnection flooder({.port = port, .step_limit = std::chrono::seconds(10)});
        ++count.connections;
        if (!flooder.handshake(context.get(), kClientHost))
            continue;
        while (Clock::now() < end && flooder.send_raw(flooder.key_updates(2000))) {
            count.key_updates += 2000;
            flooder.discard_incoming();
        }
    }
    return count;
}

double ms(Clock::duration d) {
    return duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    double seconds = 6;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--program")
            program = argv[i + 1];
        else if (arg == "--seconds")
            seconds = std::atof(argv[i + 1]);
    }
    if (program.empty() || seconds <= 0) {
        std::fprintf(stderr, "usage: autologin-flood --program PATH [--seconds S]\n");
        return 2;
    }
    hold_port_lock();
    Program running({program});
    if (!running.started()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    running.start_answering([](const std::string&) { return std::nullopt; });

    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(duration<double>(seconds));
    FloodCount count;
    std::thread flooder([&] { count = flood(running.port(), end); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood under way

    const ClientContext context = make_client_context({.version = TLS1_3_VERSION});
    std::vector<double> handshakes;
    int failed = 0;
    while (Clock::now() < end) {
        TlsConnection client({.port = running.port(), .step_limit = std::chrono::seconds(20)});
        const auto start = Clock::now();
        if (client.handshake(context.get(), kClientHost))
            handshakes.push_back(ms(Clock::now() - start));
        else
            ++failed;
    }
    flooder.join();

    const auto stop_start = Clock::now();
    const std::optional<int> status = running.stop(std::chrono::seconds(60));
    const double stop_ms = ms(Clock::now() - stop_start);

    std::sort(handshakes.begin(), handshakes.end());
    const auto at = [&](double q) {
        return handshakes.empty()
                   ? 0.0
                   : handshakes[static_cast<std::size_t>(q * (handshakes.size() - 1))];
    };
    std::printf("flood: %.1f s, %ld KeyUpdates over %d connections\n", seconds, count.key_updates,
                count.connections);
    std::printf("other handshakes: %zu done, %d failed; median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                handshakes.size(), failed, at(0.5), at(0.9), at(1.0));
    std::printf("exit: %.1f ms, status %s\n", stop_ms,
                status ? std::to_string(*status).c_str() : "none (still running)");
    return status == 0 ? 0 : 1;
}
