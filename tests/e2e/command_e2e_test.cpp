// Signed commands that reach the parent: the CMD line it sees, the verdict it gives, the
// reply the page gets; the verdict wait's limit; a client nobody here wrote.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/child_process.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;

struct CommandCase {
    std::string name;
    std::optional<std::string> connect;
    bool disconnect = false;
    std::string origin;  // empty: no Origin header, as from a client that is not a browser
    std::string verdict;
    std::string cmd_line;
    std::string answer;
};

// Names the case in test names instead of its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandTest : public ProgramTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, ParentVerdictReachesThePage) {
    const CommandCase& c = GetParam();
    auto reply = exchange_async(signed_command("alice-token", c.connect, c.disconnect, c.origin));
    program().expect_lines({connected_line(), c.cmd_line});
    program().write_line(c.verdict);
    program().expect_lines({kAnswerSent + c.answer, kDisconnected});
    EXPECT_EQ(reply.get(), ok_reply(c.answer));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CommandTest,
    ::testing::Values(CommandCase{"ConnectApproved", "server-7", false, "", "true",
                                  "CMD: alice-token,1,0,server-7", kOk},
                      CommandCase{"DisconnectRefused", std::nullopt, true, "", "false",
                                  "CMD: alice-token,0,1,", kFailed},
                      CommandCase{"BareLoginApproved", std::nullopt, false, "", "true",
                                  "CMD: alice-token,0,0,", kOk},
                      CommandCase{"FromTheWebSite", "server-7", false, kWebSite, "true",
                                  "CMD: alice-token,1,0,server-7", kOk},
                      // Scheme and host name are case-insensitive in an origin.
                      CommandCase{"FromTheWebSiteInOtherCase", "server-7", false,
                                  "HTTPS://WWW.AutoLogin.Example", "true",
                                  "CMD: alice-token,1,0,server-7", kOk}),
    [](const auto& info) { return info.param.name; });

// A "true" written while no command waits answers nothing: the next command still waits
// for its own verdict and, given none, fails once the 10 s limit has passed.
TEST_F(ProgramTest, StaleVerdictIsDiscardedAndUnansweredCommandFails) {
    program().write_line("true");
    program().wait_until_input_taken();

    const auto start = std::chrono::steady_clock::now();
    auto reply = exchange_async(signed_command("alice-token", std::nullopt, true));
    program().expect_lines(
        {connected_line(), "CMD: alice-token,0,1,", kAnswerSent + kFailed, kDisconnected});
    EXPECT_EQ(reply.get(), ok_reply(kFailed));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(ProgramTest, CurlAsTheClient) {
    if (std::string(AUTOLOGIN_CURL).empty()) {
        GTEST_SKIP() << "curl is not installed";
    }
    const std::string port = std::to_string(program().port());
    const std::string time = "1700000000";
    const std::string body = "auth=curl-token&time=" + time +
                             "&sig=" + sign("curl-token", time, kSecret) + "&connect=server-7";
    ChildProcess curl({AUTOLOGIN_CURL, "-sS", "-i", "--resolve", kHost + ":" + port + ":127.0.0.1",
                       "--cacert", AUTOLOGIN_DEV_ROOT_CA, "https://" + kHost + ":" + port + "/",
                       "-d", body});
    program().expect_lines({connected_line(), "CMD: curl-token,1,0,server-7"});
    program().write_line("true");
    program().expect_lines({kAnswerSent + kOk, kDisconnected});

    // curl -i prints the reply as received; the content has no line end of its own.
    std::string output;
    while (const auto line = curl.read_line(kLineTimeout)) {
        output += (output.empty() ? "" : "\n") + *line;
    }
    EXPECT_EQ(curl.wait_exit(kLineTimeout), std::optional<int>(0));
    EXPECT_EQ(output, ok_reply(kOk));
    const HttpReply reply = parse_reply(output);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOk);
}

TEST_F(ProgramTest, AutologinClientAsTheClient) {
    struct Case {
        std::vector<std::string> command;
        std::string cmd_line;
        std::string verdict;
        std::string printed;
        int exit_code;
    };
    const Case cases[] = {
        {{"--connect", "server-7"}, "CMD: demo-token,1,0,server-7", "true", "200 " + kOk, 0},
        {{"--disconnect"}, "CMD: demo-token,0,1,", "false", "200 " + kFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd_line);
        std::vector<std::string> argv{AUTOLOGIN_CLIENT, "--auth", "demo-token", "--port",
                                      std::to_string(program().port())};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        ChildProcess client(argv);
        program().expect_lines({connected_line(), c.cmd_line});
        program().write_line(c.verdict);
        program().expect_lines({kAnswerSent + (c.exit_code == 0 ? kOk : kFailed), kDisconnected});
        EXPECT_EQ(client.read_line(kLineTimeout), c.printed);
        EXPECT_EQ(client.wait_exit(kLineTimeout), std::optional<int>(c.exit_code));
    }
}

}  // namespace
}  // namespace autologin
