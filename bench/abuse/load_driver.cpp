#include "abuse/load_driver.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace autologin {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kProblemsShown = 15;

}  // namespace

void Tally::add(const SessionResult& r) {
    const auto kind = static_cast<std::size_t>(r.scenario.kind);
    ++kinds[kind].run;
    kinds[kind].seconds += r.seconds;
    ++sessions;
    if (r.as_expected)
        ++kinds[kind].as_expected;
    if (r.connected)
        ++connected;
    if (r.connected && r.scenario.transport == Transport::raw)
        ++raw_connected;
    if (r.observed == Observed::turned_away)
        ++turned_away;
    if (r.timed_out)
        ++timed_out;
    ++observed[static_cast<std::size_t>(r.observed)];
    if (!r.as_expected) {
        ++problems;
        if (first_problems.size() < kProblemsShown)
            first_problems.push_back(std::string(kind_name(r.scenario.kind)) + "/" +
                                     r.scenario.variant + ": " + r.problem);
    }
}

void Tally::add(const Tally& other) {
    for (std::size_t i = 0; i < kKinds; ++i) {
        kinds[i].run += other.kinds[i].run;
        kinds[i].as_expected += other.kinds[i].as_expected;
        kinds[i].seconds += other.kinds[i].seconds;
    }
    sessions += other.sessions;
    connected += other.connected;
    raw_connected += other.raw_connected;
    turned_away += other.turned_away;
    timed_out += other.timed_out;
    for (std::size_t i = 0; i < observed.size(); ++i)
        observed[i] += other.observed[i];
    problems += other.problems;
    for (const std::string& problem : other.first_problems) {
        if (first_problems.size() < kProblemsShown)
            first_problems.push_back(problem);
    }
}

LoadDriver::LoadDriver(const ScenarioCatalog& catalog, TlsClients& tls, const Settings& settings)
    : catalog_(catalog),
      tls_(tls),
      settings_(settings),
      server_(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(settings.port)) {}

Tally LoadDriver::run(long count, const std::function<Kind(std::mt19937_64&)>& choose,
                      const std::function<void()>& tick) {
    tally_ = Tally{};
    to_launch_ = count;
    running_ = 0;
    choose_ = &choose;
    tick_ = tick ? &tick : nullptr;
    io_.restart();
    for (int i = 0; i < settings_.concurrency && to_launch_ > 0; ++i)
        launch();
    if (tick_)
        start_ticks();
    io_.run();
    return tally_;
}

void LoadDriver::launch() {
    --to_launch_;
    ++running_;
    Scenario scenario = catalog_.make((*choose_)(random_), random_, ++serial_);
    auto session =
        std::make_shared<ClientSession>(io_, tls_, std::move(scenario), server_, settings_.byte_gap,
                                        settings_.session_deadline, [this](SessionResult result) {
                                            tally_.add(result);
                                            --running_;
                                            if (to_launch_ > 0)
                                                launch();
                                        });
    session->start();
}

void LoadDriver::start_ticks() {
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(250));
    timer->async_wait([this, timer](const boost::system::error_code&) {
        (*tick_)();
        if (running_ > 0)
            start_ticks();
    });
}

}  // namespace autologin
