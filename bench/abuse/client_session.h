// One hostile client: connects, plays its scenario, reads what the server says, and judges
// it against what the scenario expects.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "abuse/scenario.h"
#include "abuse/tls_clients.h"

namespace autologin {

enum class Observed {
    nothing,        // the server closed; no HTTP reply (as it must for a failed handshake)
    turned_away,    // a TLS client whose handshake the server ended: a rejected connection
    served_ok,      // 200 {"status":"OK"}
    served_failed,  // 200 {"status":"Failed"}
    served_400,     // the 400 of a request that parsed, was admitted and then refused
    parse_400,      // the 400 of a request that did not parse
    too_many,       // 429
    reset,          // no reply: the server stopped reading and reset the connection
    wrong,          // anything else
};

struct SessionResult {
    Scenario scenario;
    bool connected = false;
    bool timed_out = false;
    Observed observed = Observed::wrong;
    bool as_expected = false;
    std::string problem;  // why not, for the report
    double seconds = 0;   // from the start of the connect to the end
};

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    using Done = std::function<void(SessionResult)>;

    ClientSession(boost::asio::io_context& io, TlsClients& tls, Scenario scenario,
                  boost::asio::ip::tcp::endpoint server, std::chrono::microseconds byte_gap,
                  std::chrono::milliseconds deadline, Done done);

    void start();

private:
    using Socket = boost::asio::ip::tcp::socket;
    using error_code = boost::system::error_code;

    void on_connected();
    void write_next_byte(std::size_t index);
    void after_write();
    void read_raw();
    void read_tls();
    void finish();
    void judge();

    Scenario& scenario() { return result_.scenario; }

    TlsClients& tls_;
    boost::asio::ip::tcp::endpoint server_;
    std::chrono::microseconds byte_gap_;
    std::chrono::milliseconds deadline_;
    Done done_;
    Socket socket_;
    std::optional<boost::asio::ssl::stream<Socket&>> stream_;
    boost::asio::steady_timer deadline_timer_;
    boost::asio::steady_timer gap_timer_;
    std::array<char, 4096> buffer_{};
    std::string received_;
    bool handshake_failed_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_;
    SessionResult result_;
};

}  // namespace autologin
