// Clients that connect and never deliver a request: they give way to a client that needs the
// place, and they are closed once their time is up, while a request that arrives slowly but in
// time is still served.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/request_handler.h"
#include "http/http_connection.h"
#include "http/rate_limiter.h"
#include "server/connection_manager.h"
#include "server/server.h"
#include "server/tls_context.h"
#include "support/console_capture.h"
#include "tools/client/client_context.h"
#include "tools/client/expected_reply.h"
#include "tools/client/request.h"
#include "tools/client/tls_client.h"
#include "tools/client/tls_connection.h"
#include "tools/runner/output_lines.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<int> kGiveWayPorts{24450, 24451, 24452};
const std::vector<int> kVerdictPorts{24453, 24454, 24455};
const std::vector<int> kBoundPorts{24456, 24457, 24458};
const std::vector<int> kPiecesPorts{24459, 24460, 24461};
constexpr int kManagerPort = 24462;

const std::string& kEvicted = lines::kClosedForRoom;
const std::string& kOverdue = lines::kClosedOverdue;
constexpr int kPlaces = 11;
// Longer than the quiet time after which a silent client may be closed to make room.
constexpr auto kQuietLongEnough = 300ms;

bool approve(std::string, bool, bool, std::string) {
    return true;
}

// The first command waits until the test lets it go, as a parent slow to answer would.
std::promise<void> verdict_asked;
std::promise<void> verdict_gate;
bool approve_when_let_go(std::string, bool, bool, std::string) {
    static bool first = true;
    if (std::exchange(first, false)) {
        verdict_asked.set_value();
        verdict_gate.get_future().wait();
    }
    return true;
}

std::string started_line(int port) {
    return lines::kStarted + std::to_string(port);
}

std::string stopped_line(int port) {
    return lines::kStopped + std::to_string(port);
}

std::string connected_line(int port) {
    return lines::kConnected + std::to_string(port);
}

ConnectionOptions to_port(int port) {
    return {.port = port, .step_limit = 20s, .no_delay = true};
}

class IdleClientTest : public ::testing::Test {
protected:
    IdleClientTest() : tls_(make_client_context({.ca_file = AUTOLOGIN_DEV_ROOT_CA})) {
        client_.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    }

    // A client that connects, optionally completes its handshake, and then says nothing.
    std::unique_ptr<TlsConnection> silent_client(int port, bool handshake) {
        auto connection = std::make_unique<TlsConnection>(to_port(port));
        EXPECT_TRUE(connection->connected()) << connection->error();
        if (handshake) {
            EXPECT_TRUE(connection->handshake(tls_.get(), kClientHost)) << connection->error();
        }
        EXPECT_EQ(console_.next_line(), connected_line(port));
        return connection;
    }

    std::string command(int port, const std::string& auth) {
        client_.port = port;
        return https_exchange(client_, signed_command(auth, "server-7", false));
    }

    ClientContext tls_;
    TlsClientOptions client_;
    ConsoleCapture console_;
};

TEST_F(IdleClientTest, ElevenSilentClientsDoNotKeepACommandOut) {
    for (const bool handshake : {false, true}) {
        SCOPED_TRACE(handshake ? "silent after the TLS handshake" : "silent on plain TCP");
        auto server = std::make_unique<Server>(&approve);
        server->start(kGiveWayPorts);
        ASSERT_EQ(console_.next_line(), started_line(kGiveWayPorts[0]));
        std::vector<std::unique_ptr<TlsConnection>> silent;
        for (int i = 0; i < kPlaces; ++i) {
            silent.push_back(silent_client(kGiveWayPorts[0], handshake));
        }
        std::this_thread::sleep_for(kQuietLongEnough);

        // Each command takes the place of the client that has been silent longest; a new
        // silent client fills the freed place again.
        for (int round = 0; round < 2; ++round) {
            if (round > 0) {
                silent.push_back(silent_client(kGiveWayPorts[0], handshake));
            }
            EXPECT_EQ(command(kGiveWayPorts[0], "alice"), expected::answer_reply(true));
            for (const std::string& line :
                 {kEvicted, lines::kDisconnected, connected_line(kGiveWayPorts[0])}) {
                EXPECT_EQ(console_.next_line(), line);
            }
            EXPECT_EQ(console_.next_line(), lines::kAnswerSent + expected::kOkJson);
            EXPECT_EQ(console_.next_line(), lines::kDisconnected);

            TlsConnection& oldest = *silent[static_cast<std::size_t>(round)];
            EXPECT_EQ(oldest.receive_all(), "");
            EXPECT_FALSE(oldest.timed_out()) << "the oldest silent client is still open";
        }
        silent.clear();
        server.reset();
        EXPECT_EQ(console_.next_line_starting(lines::kStopped), stopped_line(kGiveWayPorts[0]));
    }
}

TEST_F(IdleClientTest, ACommandAwaitingItsVerdictKeepsItsPlace) {
    verdict_asked = std::promise<void>();
    verdict_gate = std::promise<void>();
    Server server(&approve_when_let_go);
    server.start(kVerdictPorts);
    const int port = kVerdictPorts[0];
    ASSERT_EQ(console_.next_line(), started_line(port));
    // The command's client comes first, so that it is the oldest of the eleven.
    TlsConnection waiting(to_port(port));
    ASSERT_TRUE(waiting.handshake(tls_.get(), kClientHost)) << waiting.error();
    ASSERT_EQ(console_.next_line(), connected_line(port));
    std::vector<std::unique_ptr<TlsConnection>> silent;
    for (int i = 1; i < kPlaces; ++i) {
        silent.push_back(silent_client(port, false));
    }
    std::this_thread::sleep_for(kQuietLongEnough);

    ASSERT_TRUE(waiting.send(signed_command("alice", "server-7", false)));
    verdict_asked.get_future().wait();
    // Two newcomers knock while the command waits for its verdict.
    std::future<std::string> bob = std::async(std::launch::async, [&] {
        TlsClientOptions options = client_;
        options.port = port;
        return https_exchange(options, signed_command("bob", "server-8", false));
    });
    TlsConnection carol(to_port(port));
    ASSERT_TRUE(carol.connected());
    verdict_gate.set_value();

    EXPECT_EQ(waiting.read_reply(), expected::answer_reply(true));
    EXPECT_EQ(bob.get(), expected::answer_reply(true));
}

// The time limit of these servers: short, so that the tests run quickly.
constexpr auto kShortLimit = 1000ms;

TEST_F(IdleClientTest, ClientsWithoutARequestAreClosedWhenTheirTimeIsUp) {
    const struct {
        const char* label;
        bool handshake;
        bool trickle;  // sends a byte of an endless header now and then
        std::chrono::milliseconds at_least;
    } cases[] = {
        {"silent on plain TCP", false, false, kShortLimit},
        {"silent after the TLS handshake", true, false, kShortLimit},
        // Each byte is progress, but no request ever completes: the limit holds twice over.
        {"trickling a header that never ends", true, true, 2 * kShortLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto server = std::make_unique<Server>(&approve, kShortLimit);
        server->start(kBoundPorts);
        ASSERT_EQ(console_.next_line(), started_line(kBoundPorts[0]));
        const Clock::time_point start = Clock::now();
        std::unique_ptr<TlsConnection> client = silent_client(kBoundPorts[0], c.handshake);
        if (c.trickle) {
            ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nX: "));
            while (client->send("a")) {
                std::this_thread::sleep_for(100ms);
            }
        }
        EXPECT_EQ(console_.next_line(), kOverdue);
        EXPECT_EQ(console_.next_line(), lines::kDisconnected);
        const auto waited = Clock::now() - start;
        EXPECT_EQ(client->receive_all().find("HTTP/"), std::string::npos);
        EXPECT_FALSE(client->timed_out());
        EXPECT_GE(waited, c.at_least);
        server.reset();
        EXPECT_EQ(console_.next_line(), stopped_line(kBoundPorts[0]));
    }
}

TEST_F(IdleClientTest, ARequestSentByteByByteWithinTheLimitIsServed) {
    Server server(&approve, 3 * kShortLimit);
    server.start(kPiecesPorts);
    const int port = kPiecesPorts[0];
    ASSERT_EQ(console_.next_line(), started_line(port));
    std::unique_ptr<TlsConnection> client = silent_client(port, true);
    const Clock::time_point start = Clock::now();
    for (const char byte : signed_command("alice", "server-7", false)) {
        ASSERT_TRUE(client->send(std::string(1, byte)));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_LT(Clock::now() - start, 3 * kShortLimit) << "the machine is too slow for this test";
    EXPECT_EQ(client->read_reply(), expected::answer_reply(true));
}

// Which client the registry closes to make room, decided on real sockets whose bytes the
// registry's own I/O context has not yet read.
TEST(ConnectionManagerEvictionTest, ClosesTheLongestSilentClientThatHasSentNothing) {
    const struct {
        const char* label;
        std::vector<int> sent;            // clients whose bytes have arrived unread
        std::chrono::milliseconds later;  // how long after the first accept the newcomer comes
        int closed;                       // index of the client closed, -1 for none
    } cases[] = {
        {"all silent: the oldest", {}, 1000ms, 0},
        {"the oldest has sent bytes: the next", {0}, 1000ms, 1},
        {"all but one have sent bytes", {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}, 1000ms, 5},
        {"every client has sent bytes", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1000ms, -1},
        {"all too fresh to go", {}, 0ms, -1},
    };
    ConsoleCapture console;
    boost::asio::io_context io_context;
    boost::asio::ssl::context tls = make_tls_context();
    configure_tls_context(tls, Credentials());
    RequestHandler handler;
    RateLimiter limiter(1000, 3);
    boost::asio::ip::tcp::acceptor acceptor(
        io_context, {boost::asio::ip::make_address_v4("127.0.0.1"), kManagerPort});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConnectionManager manager;
        std::vector<std::unique_ptr<TlsConnection>> clients;
        std::vector<std::shared_ptr<HttpConnection>> connections;
        for (int i = 0; i < kPlaces; ++i) {
            clients.push_back(std::make_unique<TlsConnection>(to_port(kManagerPort)));
            connections.push_back(std::make_shared<HttpConnection>(acceptor.accept(), tls, manager,
                                                                   handler, limiter, &approve));
            manager.start(connections.back());  // its handshake now waits for bytes
        }
        for (const int i : c.sent) {
            ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->send("\x16\x03\x01"));
        }
        for (const int i : c.sent) {  // arrived, as far as the kernel is concerned
            while (!connections[static_cast<std::size_t>(i)]->has_unread_bytes()) {
                std::this_thread::sleep_for(1ms);
            }
        }

        const bool closed = manager.evict_idle(connections[0]->accepted_at() + c.later);
        EXPECT_EQ(closed, c.closed >= 0);
        EXPECT_EQ(manager.size(), closed ? kPlaces - 1u : kPlaces + 0u);
        for (int i = 0; i < kPlaces; ++i) {
            EXPECT_EQ(connections[static_cast<std::size_t>(i)]->socket().is_open(), i != c.closed)
                << "client " << i;
        }
        if (closed) {
            EXPECT_EQ(console.next_line(), kEvicted);
            EXPECT_EQ(console.next_line(), lines::kDisconnected);
        }
        // The others' aborted handshakes report themselves at the stop; the closed one's
        // does not, its end has been told already.
        const std::size_t left = manager.size();
        manager.begin_stop();
        manager.stop_all(false);
        io_context.restart();
        io_context.run();
        std::size_t failed = 0;
        while (const std::optional<std::string> line = console.next_line(200ms)) {
            failed += *line == lines::kHandshakeFailed;
        }
        EXPECT_EQ(failed, left);
    }
}

}  // namespace
}  // namespace autologin
