// The server in-process, on its own ports: port fallback and the stop sequence.
#include "server/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console.h"
#include "config.h"
#include "support/line_reader.h"
#include "support/port_holder.h"
#include "tools/tls_client.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;

bool refuse_all(std::string, bool, bool, std::string) {
    return false;
}

// Console output captured through a pipe, read line by line with a deadline.
class ConsoleCapture {
public:
    ConsoleCapture() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_fd_ = fds[0];
        lines_ = LineReader(read_fd_);
        stream_ = fdopen(fds[1], "w");
        previous_ = redirect_console(stream_);
    }
    ~ConsoleCapture() {
        redirect_console(previous_);
        std::fclose(stream_);
        close(read_fd_);
    }

    std::optional<std::string> next_line(std::chrono::milliseconds timeout = 20s) {
        return lines_.read_line(timeout);
    }

private:
    int read_fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::FILE* previous_ = nullptr;
    LineReader lines_;
};

// Each test has ports of its own, so the tests may run in parallel.
const std::vector<int> kFallbackPorts{43337, 43338, 43339};
const std::vector<int> kBusyPorts{43340, 43341, 43342};
const std::vector<int> kStopPorts{43343, 43344, 43345};
const std::vector<int> kThrowPorts{43346, 43347, 43348};

TEST(ServerTest, FallsBackToTheNextFreePort) {
    ConsoleCapture console;
    const PortHolder first({kFallbackPorts[0]});
    {
        Server server(&refuse_all);
        server.start(kFallbackPorts);
        EXPECT_EQ(console.next_line(), "LOG: Local web server started on port 43338");
    }
    EXPECT_EQ(console.next_line(), "LOG: Local web server stopped on port 43338");
}

TEST(ServerTest, ReportsWhenNoPortIsFreeAndStillStops) {
    ConsoleCapture console;
    const PortHolder all(kBusyPorts);
    {
        Server server(&refuse_all);
        server.start(kBusyPorts);
        EXPECT_EQ(console.next_line(),
                  "LOG: Can't start local web server on ports 43340, 43341, 43342");
    }
    EXPECT_EQ(console.next_line(), "LOG: Local web server stopped on port 43340");
}

TEST(ServerTest, AStopRightAfterTheStartAlwaysEndsTheServer) {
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
        ASSERT_EQ(line, "LOG: Local web server stopped on port 43343") << "round " << round;
    }
    const PortHolder reopened({kStopPorts[0]});
}

TEST(ServerTest, DestroyingAServerThatNeverStartedPrintsNothing) {
    ConsoleCapture console;
    { Server server(&refuse_all); }
    EXPECT_EQ(console.next_line(100ms), std::nullopt);
}

// The first command makes the parent's side throw, as a failing write of a log line could.
int commands_seen = 0;
bool throw_once(std::string, bool, bool, std::string) {
    if (++commands_seen == 1)
        throw std::runtime_error("parent unreachable");
    return true;
}

std::string signed_request(const std::string& auth) {
    return build_command_request("local.autologin.example", auth, "1",
                                 sign(auth, "1", kSigningSecret));
}

TEST(ServerTest, AnExceptionInAHandlerIsReportedAndServingGoesOn) {
    ConsoleCapture console;
    TlsClientOptions client;
    client.port = kThrowPorts[0];
    client.ca_file = AUTOLOGIN_DEV_ROOT_CA;
    std::future<std::string> lost;
    {
        Server server(&throw_once);
        server.start(kThrowPorts);
        ASSERT_EQ(console.next_line(), "LOG: Local web server started on port 43346");

        lost = std::async(std::launch::async,
                          [&] { return https_exchange(client, signed_request("a")); });
        std::optional<std::string> line;
        while ((line = console.next_line()) && line->rfind("LOG: Error", 0) != 0) {
        }
        EXPECT_EQ(line, "LOG: Error in the local web server: parent unreachable");

        const HttpReply reply = parse_reply(https_exchange(client, signed_request("b")));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"status\":\"OK\"}");
    }
    // The stop closes the connection whose handler threw; its client sees the end.
    EXPECT_EQ(lost.get(), "");
}

}  // namespace
}  // namespace autologin
