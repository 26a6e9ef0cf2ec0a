// Abuse and soak test of the real program. CI size by default; --full for the long run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "abuse/abuse_run.h"
#include "tools/runner/port_lock.h"

namespace {

void usage() {
    std::printf(
        "usage: autologin-abuse --program PATH --ca ROOT.pem [options]\n"
        "  --full               tens of thousands of clients (60000) instead of 8000\n"
        "  --connections N      number of clients in the mix\n"
        "  --concurrency N      clients at a time (default 8; above 11 some are rejected)\n"
        "  --holds N            holds of the connection limit during the mix (default 2)\n"
        "  --rss-tolerance KiB  allowed RSS growth over the idle level (default 1024; -1: report\n"
        "                       only, for sanitizer builds)\n"
        "  --origin-checked 0|1 whether the program refuses foreign Origin headers\n"
        "  --kind NAME          only clients of this kind in the mix (for profiling)\n"
        "  --log FILE           write every line the program printed to FILE\n");
}

}  // namespace

int main(int argc, char** argv) {
    autologin::AbuseOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--program" && has_value) {
            options.program = argv[++i];
        } else if (arg == "--ca" && has_value) {
            options.ca_file = argv[++i];
        } else if (arg == "--full") {
            options.connections = 60000;
            options.holds = 4;
        } else if (arg == "--connections" && has_value) {
            options.connections = std::atol(argv[++i]);
        } else if (arg == "--concurrency" && has_value) {
            options.concurrency = std::atoi(argv[++i]);
        } else if (arg == "--holds" && has_value) {
            options.holds = std::atoi(argv[++i]);
        } else if (arg == "--rss-tolerance" && has_value) {
            options.rss_tolerance_kib = std::atol(argv[++i]);
        } else if (arg == "--log" && has_value) {
            options.log_file = argv[++i];
        } else if (arg == "--kind" && has_value) {
            options.only_kind = argv[++i];
        } else if (arg == "--origin-checked" && has_value) {
            options.origin_checked = std::strcmp(argv[++i], "0") != 0;
        } else {
            usage();
            return 2;
        }
    }
    if (options.program.empty() || options.ca_file.empty() || options.connections < 1 ||
        options.concurrency < 1 || options.concurrency > 64) {
        usage();
        return 2;
    }
    // The program listens on its fixed ports: one run at a time across every checkout.
    autologin::hold_port_lock();
    bool passed = false;
    try {
        passed = autologin::AbuseRun(options).run();
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
    }
    std::printf("\n%s\n", passed ? "abuse: PASSED" : "abuse: FAILED");
    return passed ? 0 : 1;
}
