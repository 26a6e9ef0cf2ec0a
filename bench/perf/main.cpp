// The performance suite of the program: every figure side by side with its peer or floor,
// in one run, printed as one table. Run through bench/perf/run.sh.
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "autologin_peer.h"
#include "bench.h"
#include "client.h"
#include "load_generator.h"
#include "tools/runner/cpu_pin.h"
#include "tools/runner/proc_sampler.h"

namespace {

using namespace autologin;
using namespace autologin::perf;

// Start-up floor: this binary (same TLS and C++ libraries) printing its line at once.
int hello_mode() {
    const char line[] = "LOG: Local web server started on port 0\n";
    if (::write(1, line, sizeof line - 1) < 0)
        return 1;
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// Profiling aid: a fixed number of connections against a server that is already running.
int load_mode(int port, int connections, int version, const std::string& secret) {
    ClientContext ctx = make_client_context({.version = version});
    LoadGenerator load(ctx.get(), port, command_request(secret), 10);
    const LoadWindow window = load.run_count(static_cast<std::uint64_t>(connections));
    std::cout << window.completed << " connections in " << window.seconds << " s, "
              << window.status_429 << " x 429, " << window.status_200 << " x 200, " << window.errors
              << " errors\n";
    return 0;
}

// Profiling aid: starts the program through `argv` (e.g. under a profiler) on CPU 0, plays
// its parent, puts a fixed number of connections through it, and stops it.
int profile_mode(const std::vector<std::string>& argv, int connections, int version,
                 const std::string& secret) {
    AutologinPeer peer(argv, 0, std::chrono::seconds(120));
    peer.answer_commands("false");
    const long rss_before = autologin::proc::rss_anon_kib(peer.pid());
    const int result = load_mode(peer.port(), connections, version, secret);
    std::cout << "RssAnon " << rss_before << " KiB before, "
              << autologin::proc::rss_anon_kib(peer.pid()) << " KiB after\n";
    return result;
}

// Profiling aid for memory: starts the program through `argv`, holds `count` idle TLS
// connections for a second, then stops it.
int hold_mode(const std::vector<std::string>& argv, int count) {
    AutologinPeer peer(argv, 0, std::chrono::seconds(120));
    ClientContext ctx = make_client_context({});
    std::vector<std::unique_ptr<TlsConnection>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(open_connection(ctx.get(), peer.port(), std::chrono::seconds(60)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::cout << "held " << count << " connections\n";
    return 0;
}

std::string first_line(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix))
            return line.substr(line.find(':') + 2);
    }
    return "?";
}

std::string machine_header(const std::string& nginx_version) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    utsname name{};
    uname(&name);
    std::ifstream load("/proc/loadavg");
    std::string load1;
    load >> load1;
    return std::string(date) + "; " + first_line("/proc/cpuinfo", "model name") + ", " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs; Linux " + name.release + "; " +
           OpenSSL_version(OPENSSL_VERSION) + "; " + nginx_version + "; load average at start " +
           load1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    Config config;
    config.self = "/proc/self/exe";
    std::string nginx_version = "nginx";
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--hello")
            return hello_mode();
        if (arg == "--load") {
            const int port = std::stoi(value());
            const int connections = std::stoi(value());
            const int version = value() == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
            autologin::pin_this_thread(1 % static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
            return load_mode(port, connections, version, config.secret);
        }
        if (arg == "--hold") {
            const int count = std::stoi(value());
            return hold_mode(std::vector<std::string>(argv + i + 1, argv + argc), count);
        }
        if (arg == "--profile") {
            const int connections = std::stoi(value());
            const int version = value() == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
            if (i + 1 < argc && std::string(argv[i + 1]) == "--secret") {
                ++i;
                config.secret = value();
            }
            autologin::pin_this_thread(1 % static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
            return profile_mode(std::vector<std::string>(argv + i + 1, argv + argc), connections,
                                version, config.secret);
        }
        if (arg == "--autologin")
            config.autologin = value();
        else if (arg == "--nginx")
            config.nginx = value();
        else if (arg == "--nginx-version")
            nginx_version = value();
        else if (arg == "--chain")
            config.chain_file = value();
        else if (arg == "--key")
            config.key_file = value();
        else if (arg == "--secret")
            config.secret = value();
        else if (arg == "--compare")
            config.compare = value();
        else if (arg == "--rounds")
            config.rounds = std::stoi(value());
        else if (arg == "--only")
            only = value();
        else if (arg == "--quick")
            quick = true;
        else
            throw std::runtime_error("unknown argument " + arg);
    }
    if (config.autologin.empty() || config.nginx.empty() || config.chain_file.empty() ||
        config.key_file.empty()) {
        std::cerr << "usage: autologin-perf --autologin PATH --nginx PATH --chain PEM --key PEM "
                     "[--secret S] [--nginx-version V] [--quick] [--rounds N] "
                     "[--compare OTHER_BUILD] "
                     "[--only conn|latency|startup|idle|memory]\n"
                     "       autologin-perf --load PORT CONNECTIONS 1.2|1.3\n"
                     "       autologin-perf --hold CONNECTIONS COMMAND...\n"
                     "       autologin-perf --profile CONNECTIONS 1.2|1.3 [--secret S] "
                     "COMMAND...\n";
        return 2;
    }
    // nginx resolves relative paths against its own prefix.
    config.chain_file = std::filesystem::absolute(config.chain_file).string();
    config.key_file = std::filesystem::absolute(config.key_file).string();
    // /proc/self/exe would name whichever process reads it; resolve it once, here.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    config.self = std::string(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        config.client_cpu = 0;
    autologin::pin_this_thread(config.client_cpu);
    if (quick) {
        config.rounds = 2;
        config.measure = std::chrono::milliseconds(1000);
        config.floor_connections = 100;
        config.latency_samples = 10;
        config.starts = 10;
        config.idle = std::chrono::seconds(2);
        config.memory_rounds = 1;
    }

    const std::string header = machine_header(nginx_version);
    Report report;
    auto run = [&](const std::string& name, void (*section)(const Config&, Report&)) {
        if (!only.empty() && only != name)
            return;
        std::cerr << "[perf] " << name << "..." << std::flush;
        const auto start = std::chrono::steady_clock::now();
        section(config, report);
        std::cerr << " "
                  << std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now() - start)
                         .count()
                  << " s\n";
    };
    try {
        run("conn", bench_conn_rate);
        run("latency", bench_latency);
        run("startup", bench_startup);
        run("idle", bench_idle);
        run("memory", bench_memory);
    } catch (const std::exception& error) {
        std::cerr << "[perf] failed: " << error.what() << "\n";
        report.print(std::cout);
        return 1;
    }
    std::cout << "\nautologin performance - " << header << "\n"
              << "servers on CPU " << config.server_cpu << ", load generator and parent on CPU "
              << config.client_cpu << "; loopback only\n\n";
    report.print(std::cout);
    return 0;
}
