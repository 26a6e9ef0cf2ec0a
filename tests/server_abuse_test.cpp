// The server in-process against clients that try to hold it, and against memory that runs
// out: whatever one connection does, the others are served and a stop stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "allocation_fault.h"
#include "server/server.h"
#include "server_test_support.h"
#include "tools/client/client_context.h"
#include "tools/client/http_reply.h"
#include "tools/client/tls_client.h"
#include "tools/client/tls_connection.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<int> kFloodPorts{24400, 24401, 24402};
const std::vector<int> kControlLimitPorts{24403, 24404, 24405};
const std::vector<int> kUnreadPorts{24406, 24407, 24408};
const std::vector<int> kFaultPorts{24409, 24410, 24411};

bool approve_all(std::string, bool, bool, std::string) {
    return true;
}

ConnectionOptions options_for(int port) {
    return {.port = port, .step_limit = 10s};
}

ClientContext tls13() {
    return make_client_context({.version = TLS1_3_VERSION, .ca_file = AUTOLOGIN_DEV_ROOT_CA});
}

TEST(ServerAbuse, AKeyUpdateFloodHoldsNeitherTheServerNorItsConnection) {
    ConsoleCapture console;
    Server server(&approve_all);
    server.start(kFloodPorts);
    ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 24400");

    // KeyUpdates that ask for an answer, made beforehand and sent as fast as they go: a
    // server that processed them all in one go would be busy for more than a second.
    std::promise<void> flooding;
    std::future<bool> flood = std::async(std::launch::async, [&] {
        TlsConnection flooder({.port = kFloodPorts[0], .step_limit = 5s});
        const ClientContext context = tls13();
        const bool connected = flooder.handshake(context.get(), kClientHost);
        const std::string records = flooder.key_updates(connected ? 100000 : 0);
        flooding.set_value();
        flooder.send_raw(records);
        flooder.receive_all();
        return connected && !flooder.timed_out();  // the server ended the connection
    });
    flooding.get_future().wait();

    // Meanwhile other clients get through.
    const ClientContext context = tls13();
    for (int i = 0; i < 5; ++i) {
        TlsConnection client(options_for(kFloodPorts[0]));
        const auto start = Clock::now();
        ASSERT_TRUE(client.handshake(context.get(), kClientHost)) << client.error();
        EXPECT_LT(Clock::now() - start, 500ms) << "handshake " << i;
    }
    EXPECT_TRUE(flood.get()) << "the flooder was not turned away";
}

TEST(ServerAbuse, ThirtyTwoKeyUpdatesInARowAreServedAndMoreEndTheConnection) {
    ConsoleCapture console;
    Server server(&approve_all);
    server.start(kControlLimitPorts);
    ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 24403");
    const ClientContext context = tls13();
    const struct {
        int key_updates;
        std::string body;  // of the reply; empty: the connection ends without one
    } cases[] = {{32, "{\"status\":\"OK\"}"}, {33, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_updates);
        TlsConnection client(options_for(kControlLimitPorts[0]));
        ASSERT_TRUE(client.handshake(context.get(), kClientHost)) << client.error();
        ASSERT_TRUE(client.send_raw(client.key_updates(c.key_updates)));
        client.send(signed_request("tok"));
        const std::string reply = client.receive_all();
        EXPECT_FALSE(client.timed_out());
        EXPECT_EQ(reply.empty() ? "" : parse_reply(reply).body, c.body);
    }
}

// The server's own end of the connection from `client_port`, found among this process's
// descriptors.
int server_side_of(unsigned short client_port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == client_port)
            return fd;
    }
    return -1;
}

TEST(ServerAbuse, AReplyNobodyReadsDoesNotHoldTheStop) {
    ConsoleCapture console;
    auto server = std::make_unique<Server>(&approve_all);
    server->start(kUnreadPorts);
    ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 24406");

    ConnectionOptions options = options_for(kUnreadPorts[0]);
    options.receive_buffer = 2048;
    TlsConnection client(options);
    const ClientContext context = tls13();
    ASSERT_TRUE(client.handshake(context.get(), kClientHost)) << client.error();
    // Fill the server's send buffer, as a client that reads nothing would after taking many
    // answers, so that the reply cannot be written.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(getsockname(client.ssl() ? SSL_get_fd(client.ssl()) : -1,
                          reinterpret_cast<sockaddr*>(&local), &size),
              0);
    const int server_fd = server_side_of(ntohs(local.sin_port));
    ASSERT_GE(server_fd, 0);
    // Its size fixed first: the kernel would otherwise grow it at each segment the client
    // sends.
    const int send_buffer = 4096;
    ASSERT_EQ(setsockopt(server_fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
    const std::string filler(4096, 'x');
    // Until it stays full: the client's kernel goes on taking a little now and then.
    for (int still_full = 0; still_full < 3;) {
        while (send(server_fd, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
            still_full = 0;
        }
        pollfd writable{server_fd, POLLOUT, 0};
        poll(&writable, 1, 100);
        ++still_full;
    }
    ASSERT_TRUE(client.send(signed_request("tok")));
    EXPECT_EQ(console.next_line_starting("LOG: Answer sent"), "LOG: Answer sent: {\"status\":\"OK\"}");

    // The parent says "exit": the stop must not wait for the client.
    std::future<void> stop = std::async(std::launch::async, [&] { server.reset(); });
    const bool stopped = stop.wait_for(3s) == std::future_status::ready;
    client.close();  // lets a stop that waits for the client end, so the test ends
    stop.get();
    EXPECT_TRUE(stopped) << "the stop waited for a reply nobody reads";
    EXPECT_EQ(console.next_line_starting("LOG: Local web server stopped"),
              "LOG: Local web server stopped on port 24406");
}

// The port in a "started" line; 0 when the line is another.
int started_port(const std::optional<std::string>& line) {
    const std::string prefix = "LOG: Local web server started on port ";
    return line && line->rfind(prefix, 0) == 0 ? std::stoi(line->substr(prefix.size())) : 0;
}

TEST(ServerAbuse, AnAllocationThatFailsAnywhereLeavesTheServerWhole) {
    // Two allocations of the I/O thread fail in a row, at each point in turn from its start
    // through one command: opening the port, the accept and the pause after a failed one,
    // the TLS stream's start and its waits, the request and the reply. After each, the
    // server must still serve, and must have kept none of its eleven places.
    TlsClientOptions client;
    client.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    client.timeout = 5s;
    for (int first = 1;; ++first) {
        SCOPED_TRACE("allocation " + std::to_string(first));
        ConsoleCapture console;
        arm_allocation_faults(first, 2);
        Server server(&approve_all);
        server.start(kFaultPorts);
        client.port = started_port(console.next_line_starting("LOG: Local web server"));
        ASSERT_NE(client.port, 0);
        // The first client may be the one whose connection fails.
        std::string body;
        for (int attempt = 0; attempt < 3 && body != "{\"status\":\"OK\"}"; ++attempt) {
            try {
                body = parse_reply(https_exchange(client, signed_request("tok"))).body;
            } catch (const std::exception&) {
            }
        }
        EXPECT_EQ(body, "{\"status\":\"OK\"}");
        const bool swept_past_the_command = allocation_faults_left() == 2;
        arm_allocation_faults(0, 0);

        // Every line of the command's connections was written before its client returned.
        while (console.next_line(20ms)) {
        }
        std::vector<int> idle;
        for (int i = 0; i < 11; ++i) {
            idle.push_back(idle_client(client.port));
        }
        int connected = 0;
        std::optional<std::string> line;
        while (connected < 11 && (line = console.next_line()) &&
               line->rfind("LOG: Client rejected", 0) != 0) {
            connected += line->rfind("LOG: Client connected", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(connected, 11) << "a place was lost; last line: " << line.value_or("none");
        for (const int fd : idle) {
            close(fd);
        }
        if (swept_past_the_command || HasFailure())
            break;
    }
}

}  // namespace
}  // namespace autologin
