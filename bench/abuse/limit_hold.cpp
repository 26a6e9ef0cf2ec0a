#include "abuse/limit_hold.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace autologin {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

constexpr int kRegistered = 11;  // the most the server holds at once
constexpr int kTurnedAway = 2;
constexpr int kWithoutTls = 6;  // of the eleven; the other five finish their handshake
constexpr milliseconds kEventBound(10000);

// Runs the context until `done` is set; false if that takes longer than the bound.
bool run_until(asio::io_context& io, const bool& done) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(milliseconds(100));
    }
    return done;
}

}  // namespace

HoldResult hold_connection_limit(ProgramMonitor& monitor, TlsClients& tls, int port) {
    HoldResult result;
    asio::io_context io;
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
    const LineCounts before = monitor.counts();
    auto fail = [&](const std::string& why) {
        result.problem = why;
        result.lines = monitor.counts() - before;
        return result;
    };

    std::vector<std::unique_ptr<asio::ssl::stream<tcp::socket>>> held;
    for (int i = 0; i < kRegistered; ++i) {
        held.push_back(
            std::make_unique<asio::ssl::stream<tcp::socket>>(io, tls.context(Transport::tls13)));
        auto& stream = *held.back();
        tls.prepare(stream.native_handle(), Transport::tls13);
        bool done = false;
        error_code failure;
        const bool handshake = i >= kWithoutTls;
        stream.lowest_layer().async_connect(server, [&](const error_code& error) {
            if (error || !handshake) {
                failure = error;
                done = true;
                return;
            }
            stream.async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
                failure = e;
                done = true;
            });
        });
        if (!run_until(io, done) || failure)
            return fail("idle client " + std::to_string(i + 1) +
                        " could not get in: " + (failure ? failure.message() : "no answer"));
        const long want = before[LineKind::connected] + i + 1;
        if (!monitor.wait_for([&](const LineCounts& c) { return c[LineKind::connected] >= want; },
                              kEventBound))
            return fail("no connected line for idle client " + std::to_string(i + 1));
    }

    // Both latecomers are closed at once: one sees its handshake fail, one only a close.
    for (int i = 0; i < kTurnedAway; ++i) {
        asio::ssl::stream<tcp::socket> late(io, tls.context(Transport::tls13));
        tls.prepare(late.native_handle(), Transport::tls13);
        bool done = false;
        bool got_in = false;
        char byte = 0;
        late.lowest_layer().async_connect(server, [&](const error_code& error) {
            if (error) {
                done = true;
                return;
            }
            if (i == 0) {
                late.async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
                    got_in = !e;
                    done = true;
                });
                return;
            }
            late.next_layer().async_read_some(asio::buffer(&byte, 1),
                                              [&](const error_code& e, std::size_t) {
                                                  got_in = !e;
                                                  done = true;
                                              });
        });
        if (!run_until(io, done))
            return fail("client " + std::to_string(kRegistered + i + 1) +
                        " was neither served nor closed");
        if (got_in)
            return fail("client " + std::to_string(kRegistered + i + 1) +
                        " got in past the connection limit");
    }
    const long rejected_want = before[LineKind::rejected_limit] + kTurnedAway;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::rejected_limit] >= rejected_want; },
            kEventBound))
        return fail("the latecomers were not rejected for the connection limit");

    // The eleven leave; the registry must empty and print one line per client.
    for (auto& stream : held) {
        error_code ignored;
        stream->lowest_layer().close(ignored);
    }
    held.clear();
    const long disconnect_want = before[LineKind::disconnected] + kRegistered + kTurnedAway;
    if (!monitor.wait_for(
            [&](const LineCounts& c) { return c[LineKind::disconnected] >= disconnect_want; },
            kEventBound))
        return fail("not every held or rejected client got its disconnect line");

    result.lines = monitor.counts() - before;
    const LineCounts& d = result.lines;
    if (d[LineKind::connected] != kRegistered || d[LineKind::rejected_limit] != kTurnedAway ||
        d[LineKind::disconnected] != kRegistered + kTurnedAway ||
        d[LineKind::handshake_failed] != kWithoutTls || d.accepted() != kRegistered + kTurnedAway) {
        result.problem = "lines during the hold: " + d.summary();
        return result;
    }
    result.passed = true;
    return result;
}

}  // namespace autologin
