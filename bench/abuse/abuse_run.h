// The abuse and soak run: the program under a long mix of hostile clients, then the checks
// that it came through whole.
#pragma once

#include <string>
#include <vector>

#include "abuse/load_driver.h"
#include "common/output_line.h"
#include "tools/runner/proc_sampler.h"

namespace autologin {

struct AbuseOptions {
    std::string program;
    std::string ca_file;
    long connections = 8000;
    int concurrency = 8;
    int holds = 2;
    long rss_tolerance_kib = 1024;
    bool origin_checked = true;
    std::string only_kind;  // every client of the mix of this one kind (for profiling)
    std::string log_file;   // where to write every line of the program, if anywhere
};

class AbuseRun {
public:
    explicit AbuseRun(const AbuseOptions& options) : options_(options) {}

    // Runs everything and prints the report; true when every check passed.
    bool run();

private:
    void check(bool condition, const std::string& what);
    void print_report(const Tally& tally, const LineCounts& lines, double seconds, long resumed);

    AbuseOptions options_;
    std::vector<std::string> failures_;
    proc::Sample idle_;
    proc::Sample after_;
    long peak_rss_kib_ = 0;
    int peak_fds_ = 0;
    double soak_cpu_seconds_ = 0;
    long soak_accepted_ = 0;
    double ffdhe_cpu_ms_ = 0;
    double x25519_cpu_ms_ = 0;
};

}  // namespace autologin
