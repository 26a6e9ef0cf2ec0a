// The sections of the suite; each runs its figures and adds its rows to the report.
#pragma once

#include <chrono>
#include <string>

#include "config.h"
#include "report.h"

namespace autologin::perf {

struct Config {
    std::string autologin;   // the program under test
    std::string nginx;       // the peer server's binary
    std::string chain_file;  // the PEM chain and key compiled into the program
    std::string key_file;
    std::string self;     // this binary, for its helper modes
    std::string compare;  // another build of the program to take nginx's place (A/B of a change)
    // That of this build; --secret gives that of the build under test when it differs.
    std::string secret = kSigningSecret;
    int server_cpu = 0;  // both servers and the program's children
    int client_cpu = 1;  // load generator, parent role, floors' client sides
    int concurrency = 10;
    int rounds = 10;  // paired rounds per TLS version
    std::chrono::milliseconds warmup{300};
    std::chrono::milliseconds measure{2500};
    int floor_connections = 400;
    int latency_samples = 100;
    int pipe_trips_per_sample = 10;
    int starts = 200;
    std::chrono::seconds idle{10};
    int memory_rounds = 3;
};

void bench_conn_rate(const Config& config, Report& report);
void bench_latency(const Config& config, Report& report);
void bench_startup(const Config& config, Report& report);
void bench_idle(const Config& config, Report& report);
void bench_memory(const Config& config, Report& report);

}  // namespace autologin::perf
