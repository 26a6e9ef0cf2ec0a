// Who gets in: TLS only, 127.0.0.1 only, at most 11 at once; and where the server listens
// when its first port is taken.

#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/loopback_client.h"
#include "support/port_holder.h"

namespace autologin {
namespace {

const std::string kNotLoopback = "LOG: Client rejected, remote host not 127.0.0.1";
const std::string kTooMany = "LOG: Client rejected, the maximum number of connections exceeded";

std::string wrong_host() {
    return signed_command("alice-token", "server-7", false, "", "www.autologin.example");
}

TEST_F(ProgramTest, PlainHttpOnTheTlsPortFailsTheHandshake) {
    LoopbackClient client(program().port());
    ASSERT_TRUE(client.connected()) << client.error();
    EXPECT_TRUE(client.send(wrong_host()));
    program().expect_lines({connected_line(), "SSL handshake failed", kDisconnected});
    // At most a TLS alert comes back, never an HTTP reply.
    EXPECT_EQ(client.receive_all().find("HTTP/"), std::string::npos);
}

TEST_F(ProgramTest, ClientFromAnotherLoopbackAddressIsRejected) {
    LoopbackClient client(program().port(), "127.0.0.2");
    ASSERT_TRUE(client.connected()) << client.error();
    program().expect_lines({kNotLoopback, kDisconnected});
    EXPECT_EQ(client.receive_all(), "");
}

TEST_F(ProgramTest, ElevenIdleClientsAreAdmittedTheTwelfthIsNot) {
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 11; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(program().port()));
        ASSERT_TRUE(idle.back()->connected()) << idle.back()->error();
        ASSERT_TRUE(idle.back()->handshake()) << idle.back()->error();
    }
    program().expect_lines(std::vector<std::string>(11, connected_line()));

    LoopbackClient twelfth(program().port());
    ASSERT_TRUE(twelfth.connected()) << twelfth.error();
    program().expect_lines({kTooMany, kDisconnected});
    EXPECT_EQ(twelfth.receive_all(), "");

    // One idle client leaves: there is room again, and the newcomer is served.
    idle.front()->close();
    program().expect_lines({kDisconnected});
    EXPECT_EQ(exchange(wrong_host()), bad_request_reply());
    program().expect_lines({connected_line(), kAnswerSent + kBadRequestPage, kDisconnected});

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
