// The server in-process, on its own ports: port fallback and the stop sequence.
#include "server/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_fault.h"
#include "app/console.h"
#include "command/request_handler.h"
#include "config.h"
#include "http/http_connection.h"
#include "server/connection_manager.h"
#include "server/tls_context.h"
#include "server_test_support.h"
#include "support/port_holder.h"
#include "tools/client/tls_client.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;

bool refuse_all(std::string, bool, bool, std::string) {
    return false;
}

// Each test has ports of its own, so the tests may run in parallel; they lie below the
// kernel's ephemeral range (32768-60999), so no client's source port can hold them.
const std::vector<int> kFallbackPorts{24337, 24338, 24339};
const std::vector<int> kBusyPorts{24340, 24341, 24342};
const std::vector<int> kStopPorts{24343, 24344, 24345};
const std::vector<int> kThrowPorts{24346, 24347, 24348};
const std::vector<int> kNoMemoryPorts{24349, 24350, 24351};

// The first command makes the parent's side throw, as a failing write of a log line could.
int commands_seen = 0;
bool throw_once(std::string, bool, bool, std::string) {
    if (++commands_seen == 1)
        throw std::runtime_error("parent unreachable");
    return true;
}

// Resets what the callbacks and the allocation hook keep between tests.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        commands_seen = 0;
        fail_next_connection = false;
    }
};

TEST_F(ServerTest, OpensTheFirstFreePortOrReportsThatNoneIs) {
    const struct {
        const char* label;
        const std::vector<int>& ports;
        std::vector<int> held;
        std::string started;
        std::string stopped;  // the stop names the first port when none could be opened
    } cases[] = {
        {"all free",
         kFallbackPorts,
         {},
         "LOG: Local web server started on port 24337",
         "LOG: Local web server stopped on port 24337"},
        {"first taken",
         kFallbackPorts,
         {kFallbackPorts[0]},
         "LOG: Local web server started on port 24338",
         "LOG: Local web server stopped on port 24338"},
        {"all taken", kBusyPorts, kBusyPorts,
         "LOG: Can't start local web server on ports 24340, 24341, 24342",
         "LOG: Local web server stopped on port 24340"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConsoleCapture console;
        const PortHolder held(c.held);
        {
            Server server(&refuse_all);
            server.start(c.ports);
            EXPECT_EQ(console.next_line(), c.started);
        }
        EXPECT_EQ(console.next_line(), c.stopped);
    }
}

TEST_F(ServerTest, AStopRightAfterTheStartAlwaysEndsTheServer) {
    // The stop may come while the I/O thread is still opening its port; the destructor
    // must return all the same, and the port must be free again afterwards.
    ConsoleCapture console;
    for (int round = 0; round < 50; ++round) {
        {
            Server server(&refuse_all);
            server.start(kStopPorts);
        }
        std::optional<std::string> line;
        while ((line = console.next_line()) && line->find("stopped") == std::string::npos) {
        }
        ASSERT_EQ(line, "LOG: Local web server stopped on port 24343") << "round " << round;
    }
    const PortHolder reopened({kStopPorts[0]});
}

TEST_F(ServerTest, DestroyingAServerThatNeverStartedPrintsNothing) {
    ConsoleCapture console;
    { Server server(&refuse_all); }
    EXPECT_EQ(console.next_line(100ms), std::nullopt);
}

TEST_F(ServerTest, AnExceptionInAHandlerIsReportedAndItsConnectionEnds) {
    ConsoleCapture console;
    TlsClientOptions client;
    client.port = kThrowPorts[0];
    client.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    Server server(&throw_once);
    server.start(kThrowPorts);
    ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 24346");

    // The connection whose handler threw is stopped at once: its client sees the end...
    std::future<std::string> lost =
        std::async(std::launch::async, [&] { return https_exchange(client, signed_request("a")); });
    EXPECT_EQ(console.next_line_starting("LOG: Client disconnected"),
              "LOG: Client disconnected from the local web server");
    EXPECT_EQ(console.next_line(), "LOG: Error in the local web server: parent unreachable");
    EXPECT_EQ(lost.get(), "");

    // ...serving goes on...
    const HttpReply reply = parse_reply(https_exchange(client, signed_request("b")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"status\":\"OK\"}");
    EXPECT_EQ(console.next_line_starting("LOG: Client disconnected"),
              "LOG: Client disconnected from the local web server");

    // ...and it holds none of the eleven places.
    std::vector<int> idle;
    for (int i = 0; i < 11; ++i) {
        idle.push_back(idle_client(kThrowPorts[0]));
        EXPECT_EQ(console.next_line(), "LOG: Client connected to local web server on port 24346");
    }
    for (const int fd : idle) {
        close(fd);
    }
}

TEST_F(ServerTest, TheAcceptLoopOutlivesAConnectionThatCannotBeBuilt) {
    ConsoleCapture console;
    TlsClientOptions client;
    client.port = kNoMemoryPorts[0];
    client.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    client.timeout = 10s;
    Server server(&throw_once);
    server.start(kNoMemoryPorts);
    ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 24349");

    // The connection object of the first client fails to build, so that client loses its
    // connection; the accept loop must go on.
    commands_seen = 1;
    fail_next_connection = true;
    try {
        https_exchange(client, signed_request("a"));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(console.next_line_starting("LOG: Error"),
              "LOG: Error in the local web server: std::bad_alloc");
    EXPECT_FALSE(fail_next_connection);

    const HttpReply reply = parse_reply(https_exchange(client, signed_request("b")));
    EXPECT_EQ(reply.body, "{\"status\":\"OK\"}");
}

TEST(ConnectionManagerTest, StopAllClosesEveryConnectionWhenOneCloseFails) {
    ConsoleCapture console;  // the aborted handshakes report themselves
    boost::asio::io_context io_context;
    boost::asio::ssl::context tls = make_tls_context();
    configure_tls_context(tls, Credentials());
    ConnectionManager manager;
    RequestHandler handler;
    RateLimiter limiter(1000, 3);
    std::vector<std::shared_ptr<HttpConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_shared<HttpConnection>(
            boost::asio::ip::tcp::socket(io_context, boost::asio::ip::tcp::v4()), tls, manager,
            handler, limiter, &refuse_all));
        manager.start(connections.back());
    }
    // Its descriptor closed behind the I/O library's back, the middle one's close fails.
    close(connections[1]->socket().native_handle());

    EXPECT_THROW(manager.stop_all(true), boost::system::system_error);
    EXPECT_EQ(manager.size(), 0u);
    for (const auto& connection : connections) {
        EXPECT_FALSE(connection->socket().is_open());
    }
    io_context.run();  // returns: no operation is left pending
}

}  // namespace
}  // namespace autologin
