// The program on a machine that fails it: a parent that stops reading, no file descriptors
// left, a client that leaves mid-command, a stop that meets a request already read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/wine.h"
#include "tools/client/tls_connection.h"
#include "tools/runner/proc_sampler.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;

std::string command_for(const std::string& auth) {
    return signed_command(auth, "server-7", false);
}

TEST_F(ProgramTest, OutlivesAParentThatStoppedReadingItsOutput) {
    program().close_output();
    // Each line written now fails; the clients are served all the same.
    EXPECT_EQ(exchange(command_for("a,b")), bad_request_reply());
    EXPECT_EQ(exchange(command_for("a,c")), bad_request_reply());
    EXPECT_TRUE(program().write_line("exit"));
    EXPECT_EQ(program().wait_exit(), std::optional<int>(0));
}

// The program reads no configuration at run time: an OpenSSL configuration that the machine
// (or OPENSSL_CONF) names, even one that cannot be loaded, changes nothing.
TEST(SystemConfigurationTest, AnOpenSslConfigurationThatFailsToLoadIsNotRead) {
    const std::string path = ::testing::TempDir() + "autologin-broken-openssl.cnf";
    std::ofstream(path) << "openssl_conf = init\nconfig_diagnostics = 1\n"
                           "[init]\nproviders = providers\n"
                           "[providers]\nmissing = missing\n[missing]\nactivate = 1\n";
    setenv("OPENSSL_CONF", path.c_str(), 1);
    RunningProgram program;
    unsetenv("OPENSSL_CONF");
    std::remove(path.c_str());
    ASSERT_NE(program.port(), 0);
    auto answer = std::async(std::launch::async, [options = program.client_options()] {
        return https_exchange(options, command_for("alice-token"));
    });
    program.expect_lines(
        {kConnected + std::to_string(program.port()), "CMD: alice-token,1,0,server-7"});
    program.write_line("true");
    EXPECT_EQ(answer.get(), ok_reply(kOkJson));
    program.stop(StopBy::exit_line, {kAnswerSent + kOkJson, kDisconnected});
}

// Held at its descriptor limit by idle clients, the program must not spin on failing
// accepts, and must serve again once they leave.
TEST(DescriptorLimitTest, WaitsWithoutSpinningAndServesOnceClientsLeave) {
    if (under_wine()) {
        GTEST_SKIP() << "a Linux descriptor limit says nothing about the Windows program";
    }
    constexpr int kLimit = 16;
    RunningProgram program({"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit), "--"});
    ASSERT_NE(program.port(), 0);
    const std::string connected = kConnected + std::to_string(program.port());

    // Idle clients take every descriptor number left under the limit (each admitted one
    // holds one); descriptors inherited above it do not count.
    const int free_descriptors = kLimit - proc::open_fds(program.pid(), kLimit);
    ASSERT_GT(free_descriptors, 0);
    ASSERT_LE(free_descriptors, 11) << "the connection limit would turn clients away first";
    std::vector<std::unique_ptr<TlsConnection>> idle;
    for (int i = 0; i < free_descriptors; ++i) {
        idle.push_back(std::make_unique<TlsConnection>(connection_to(program.port())));
        ASSERT_TRUE(idle.back()->connected()) << idle.back()->error();
        EXPECT_EQ(program.next_line(), connected);
    }

    // This client's connection waits in the listen queue: accepting it fails for now.
    auto reply = std::async(std::launch::async, [options = program.client_options()] {
        return https_exchange(options, command_for("alice-token"));
    });
    const double before = proc::cpu_seconds(program.pid());
    std::this_thread::sleep_for(2s);  // measures a rate: there is no event to wait for
    const double used = proc::cpu_seconds(program.pid()) - before;
    EXPECT_LT(used, 0.4) << "a failing accept retried at once spins (about 2 s here)";

    idle.clear();
    program.wait_for_line("CMD: alice-token,1,0,server-7");
    EXPECT_TRUE(program.write_line("true"));
    EXPECT_EQ(reply.get(), ok_reply(kOkJson));
    // The idle clients' last lines may still come in between.
    EXPECT_TRUE(program.write_line("exit"));
    program.wait_for_line("LOG: Local web server stopped on port ");
    EXPECT_EQ(program.wait_exit(), std::optional<int>(0));
}

TEST_F(ProgramTest, AClientThatLeavesWhileItsCommandWaitsGivesBackItsPlace) {
    TlsConnection leaving(connection_to(program().port()));
    ASSERT_TRUE(verified_handshake(leaving)) << leaving.error();
    ASSERT_TRUE(leaving.send(command_for("alice-token")));
    program().expect_lines({connected_line(), "CMD: alice-token,1,0,server-7"});
    leaving.close();
    EXPECT_TRUE(program().write_line("true"));
    program().expect_lines({kAnswerSent + kOkJson, kDisconnected});

    // That verdict is used up: the next command waits for its own.
    auto reply = exchange_async(command_for("bob-token"));
    program().expect_lines({connected_line(), "CMD: bob-token,1,0,server-7"});
    EXPECT_TRUE(program().write_line("false"));
    EXPECT_EQ(reply.get(), ok_reply(kFailedJson));
    program().expect_lines({kAnswerSent + kFailedJson, kDisconnected});

    // And eleven later clients are all admitted.
    std::vector<std::unique_ptr<TlsConnection>> idle;
    for (int i = 0; i < 11; ++i) {
        idle.push_back(std::make_unique<TlsConnection>(connection_to(program().port())));
        ASSERT_TRUE(idle.back()->connected()) << idle.back()->error();
    }
    program().expect_lines(std::vector<std::string>(11, connected_line()));
    idle.clear();
    for (int i = 0; i < 11; ++i) {
        program().expect_lines({"SSL handshake failed", kDisconnected});
    }
}

// Once the parent has said "exit", no request may reach it, even one whose bytes the I/O
// thread took up before it met the stop. The test makes that happen:
// - client C's command holds the I/O thread while A's command and B's request arrive, so
//   both are taken up together, A first;
// - A's command then holds the thread while "exit" asks for the stop;
// - when A's wait ends, B's bytes are handled before the stop runs. Sent as one TLS record,
//   B's request is read whole then; sent as two, its first record is, and the second,
//   already decrypted, is queued behind the stop.
class StopRaceTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopRaceTest, ARequestReadAsTheServerStopsNeverReachesTheParent) {
    if (under_wine()) {
        GTEST_SKIP() << "the order it forces is that of the Linux reactor";
    }
    TlsConnection a(connection_to(program().port()));
    TlsConnection b(connection_to(program().port()));
    ASSERT_TRUE(verified_handshake(a)) << a.error();
    ASSERT_TRUE(verified_handshake(b)) << b.error();
    program().expect_lines({connected_line(), connected_line()});

    auto c_reply = exchange_async(command_for("c-token"));
    program().expect_lines({connected_line(), "CMD: c-token,1,0,server-7"});
    ASSERT_TRUE(a.send(command_for("a-token")));
    const std::string b_request = command_for("b-token");
    const std::size_t records = static_cast<std::size_t>(GetParam());
    const std::size_t piece = b_request.size() / records + 1;
    for (std::size_t at = 0; at < b_request.size(); at += piece) {
        ASSERT_TRUE(b.send(b_request.substr(at, piece)));
    }
    EXPECT_TRUE(program().write_line("true"));
    EXPECT_EQ(c_reply.get(), ok_reply(kOkJson));

    program().wait_for_line("CMD: a-token,1,0,server-7");
    // No verdict follows "exit": A's command fails at its limit, then B's bytes are handled.
    for (const std::string& line : program().stop_collecting(StopBy::exit_line)) {
        EXPECT_EQ(line.find("b-token"), std::string::npos) << line;
    }
    EXPECT_EQ(a.receive_all(), ok_reply(kFailedJson));
    EXPECT_EQ(b.receive_all(), "");
}

INSTANTIATE_TEST_SUITE_P(Records, StopRaceTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Records"; });

}  // namespace
}  // namespace autologin
