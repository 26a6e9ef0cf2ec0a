// Runs many hostile clients against the server, a fixed number at a time, and keeps the
// books of what they saw.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "abuse/client_session.h"
#include "abuse/scenario.h"
#include "abuse/tls_clients.h"

namespace autologin {

struct Tally {
    struct PerKind {
        long run = 0;
        long as_expected = 0;
        double seconds = 0;  // summed over the clients: the share of the run each kind takes
    };
    std::array<PerKind, kKinds> kinds{};
    long sessions = 0;
    long connected = 0;
    long raw_connected = 0;  // connected clients that never start TLS: one failed handshake each
    long turned_away = 0;    // TLS clients whose handshake the server ended
    long timed_out = 0;
    std::array<long, static_cast<std::size_t>(Observed::wrong) + 1> observed{};
    long problems = 0;
    std::vector<std::string> first_problems;

    long count(Observed o) const { return observed[static_cast<std::size_t>(o)]; }
    void add(const SessionResult& result);
    void add(const Tally& other);
};

class LoadDriver {
public:
    struct Settings {
        int port = 13337;
        int concurrency = 8;
        std::chrono::microseconds byte_gap{300};
        std::chrono::milliseconds session_deadline{20000};
    };

    LoadDriver(const ScenarioCatalog& catalog, TlsClients& tls, const Settings& settings);

    // Runs `count` clients, `concurrency` at a time, each of the kind `choose` picks. `tick`
    // is called about every 250 ms while the clients run.
    Tally run(long count, const std::function<Kind(std::mt19937_64&)>& choose,
              const std::function<void()>& tick = {});

    std::mt19937_64& random() { return random_; }
    long serial() const { return serial_; }

private:
    void launch();
    void start_ticks();

    const ScenarioCatalog& catalog_;
    TlsClients& tls_;
    Settings settings_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::endpoint server_;
    std::mt19937_64 random_{20261212};
    long serial_ = 0;

    // State of the current run.
    long to_launch_ = 0;
    long running_ = 0;
    const std::function<Kind(std::mt19937_64&)>* choose_ = nullptr;
    const std::function<void()>* tick_ = nullptr;
    Tally tally_;
};

}  // namespace autologin
