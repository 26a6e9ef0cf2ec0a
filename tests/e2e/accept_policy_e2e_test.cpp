// Who gets in: TLS only, 127.0.0.1 only, at most 11 at once (a silent one gives way to a
// newcomer); and where the server listens when its first port is taken.

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/port_holder.h"
#include "tools/client/tls_connection.h"

namespace autologin {
namespace {

const std::string& kNotLoopback = lines::kRejectedRemote;

std::string wrong_host() {
    return signed_command("alice-token", "server-7", false, "", "www.autologin.example");
}

// Connections dropped before any HTTP: the log says why, the client gets no HTTP reply.
struct DroppedCase {
    std::string name;
    std::string source;  // the client's loopback address
    bool plain_http;     // sends a request without TLS, else sends nothing
    bool admitted;       // the "connected" line comes first
    std::string reason;  // the line that says why it was dropped
};

void PrintTo(const DroppedCase& c, std::ostream* out) {
    *out << c.name;
}

class DroppedTest : public ProgramTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(DroppedTest, LogsWhyAndSendsNoHttp) {
    const DroppedCase& c = GetParam();
    TlsConnection client(connection_to(program().port(), c.source));
    ASSERT_TRUE(client.connected()) << client.error();
    if (c.plain_http) {
        EXPECT_TRUE(client.send(wrong_host()));
    }
    std::vector<std::string> lines{c.reason, kDisconnected};
    if (c.admitted) {
        lines.insert(lines.begin(), connected_line());
    }
    program().expect_lines(lines);
    // At most a TLS alert comes back to an admitted client; nothing to a rejected one.
    const std::string received = client.receive_all();
    EXPECT_EQ(received.find("HTTP/"), std::string::npos);
    if (!c.admitted) {
        EXPECT_EQ(received, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, DroppedTest,
                         ::testing::Values(DroppedCase{"PlainHttpOnTheTlsPort", "127.0.0.1", true,
                                                       true, "SSL handshake failed"},
                                           DroppedCase{"FromAnotherLoopbackAddress", "127.0.0.2",
                                                       false, false, kNotLoopback}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProgramTest, ElevenIdleClientsGiveWayToANewcomer) {
    std::vector<std::unique_ptr<TlsConnection>> idle;
    for (int i = 0; i < 11; ++i) {
        idle.push_back(std::make_unique<TlsConnection>(connection_to(program().port())));
        ASSERT_TRUE(idle.back()->connected()) << idle.back()->error();
        ASSERT_TRUE(verified_handshake(*idle.back())) << idle.back()->error();
    }
    program().expect_lines(std::vector<std::string>(11, connected_line()));
    // Longer than a client must have been silent before it is closed to make room.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The newcomer takes the place of the client silent longest, which gets no byte.
    EXPECT_EQ(exchange(wrong_host()), bad_request_reply());
    program().expect_lines({lines::kClosedForRoom, kDisconnected, connected_line(),
                            kAnswerSent + kBadRequestPage, kDisconnected});
    EXPECT_EQ(idle.front()->receive_all(), "");
    EXPECT_FALSE(idle.front()->timed_out()) << "the client silent longest is still open";

    idle.clear();
    program().expect_lines(std::vector<std::string>(10, kDisconnected));
}

TEST(PortFallbackTest, SecondPortWhenTheFirstIsTaken) {
    std::string busy;
    if (!ports_free({13337, 23337}, busy)) {
        GTEST_SKIP() << busy;
    }
    const PortHolder first({13337});
    RunningProgram program;
    EXPECT_EQ(program.port(), 23337);
    if (program.port() != 0) {
        program.stop(StopBy::exit_line);
    }
}

}  // namespace
}  // namespace autologin
