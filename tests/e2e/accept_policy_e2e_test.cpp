// Who gets in: TLS only, 127.0.0.1 only, at most 11 at once; and where the server listens
// when its first port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/loopback_client.h"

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

// A listening socket on the wildcard address, as another program holding the port has.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<std::uint16_t>(port));
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        held_ = bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                listen(fd_, SOMAXCONN) == 0;
    }
    ~PortHolder() { close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST(PortFallbackTest, SecondPortWhenTheFirstIsTaken) {
    const PortHolder first(13337);
    if (!first.held()) {
        GTEST_SKIP() << "port 13337 is held by another process";
    }
    if (!PortHolder(23337).held()) {
        GTEST_SKIP() << "port 23337 is held by another process";
    }
    RunningProgram program;
    EXPECT_EQ(program.port(), 23337);
    if (program.port() != 0) {
        program.stop(StopBy::exit_line);
    }
}

}  // namespace
}  // namespace autologin
