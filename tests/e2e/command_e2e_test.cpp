// Signed commands that reach the parent: the CMD line it sees, the verdict it gives, the
// reply the page gets; the verdict wait's limit; clients nobody here wrote.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "tools/runner/child_process.h"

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

// The approved connect and the refused disconnect run with every client below.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CommandTest,
    ::testing::Values(CommandCase{"BareLoginApproved", std::nullopt, false, "", "true",
                                  "CMD: alice-token,0,0,", kOkJson},
                      CommandCase{"FromTheWebSite", "server-7", false, kWebSite, "true",
                                  "CMD: alice-token,1,0,server-7", kOkJson},
                      // Scheme and host name are case-insensitive in an origin.
                      CommandCase{"FromTheWebSiteInOtherCase", "server-7", false,
                                  "HTTPS://WWW.AutoLogin.Example", "true",
                                  "CMD: alice-token,1,0,server-7", kOkJson}),
    [](const auto& info) { return info.param.name; });

struct Client {
    std::string name;
    bool available;
    // Sends alice-token's command: connect to server-7, or disconnect.
    std::function<ClientOutcome(const TlsClientOptions&, bool connect)> run;
    // What it shows for the answer and how it exits on a verdict.
    std::function<ClientOutcome(const std::string& answer, bool approved)> expected;
};

const Client kClients[] = {
    {"BuiltIn", true,
     [](const TlsClientOptions& options, bool connect) {
         const std::string request = connect ? signed_command("alice-token", "server-7", false)
                                             : signed_command("alice-token", std::nullopt, true);
         try {
             return ClientOutcome{https_exchange(options, request), 0};
         } catch (const std::exception& e) {
             return ClientOutcome{std::string("<exchange failed: ") + e.what() + ">", 0};
         }
     },
     [](const std::string& answer, bool) {
         return ClientOutcome{ok_reply(answer), 0};
     }},
    // curl -i prints the reply as received; the content has no line end of its own.
    {"Curl", !std::string(AUTOLOGIN_CURL).empty(),
     [](const TlsClientOptions& options, bool connect) {
         const std::string port = std::to_string(options.port);
         const std::string time = "1700000000";
         const std::string body = "auth=alice-token&time=" + time +
                                  "&sig=" + sign("alice-token", time, kSecret) +
                                  (connect ? "&connect=server-7" : "&disconnect=1");
         ChildProcess curl({AUTOLOGIN_CURL, "-sS", "-i", "--resolve",
                            kHost + ":" + port + ":127.0.0.1", "--cacert", AUTOLOGIN_DEV_ROOT_CA,
                            "https://" + kHost + ":" + port + "/", "-d", body});
         return outcome_of(curl);
     },
     [](const std::string& answer, bool) {
         return ClientOutcome{ok_reply(answer), 0};
     }},
    // Our own command-line client prints the status and the answer; it exits 1 when the
    // parent said no.
    {"AutologinClient", true,
     [](const TlsClientOptions& options, bool connect) {
         std::vector<std::string> argv{AUTOLOGIN_CLIENT, "--auth", "alice-token", "--port",
                                       std::to_string(options.port)};
         if (connect) {
             argv.insert(argv.end(), {"--connect", "server-7"});
         } else {
             argv.push_back("--disconnect");
         }
         ChildProcess client(argv);
         return outcome_of(client);
     },
     [](const std::string& answer, bool approved) {
         return ClientOutcome{"200 " + answer, approved ? 0 : 1};
     }},
};

struct Verdict {
    std::string name;
    bool connect;
    bool approved;
};

void PrintTo(const Client& c, std::ostream* out) {
    *out << c.name;
}
void PrintTo(const Verdict& v, std::ostream* out) {
    *out << v.name;
}

const Verdict kVerdicts[] = {{"ConnectApproved", true, true}, {"DisconnectRefused", false, false}};

class ClientTest : public ProgramTest,
                   public ::testing::WithParamInterface<std::tuple<Client, Verdict>> {};

TEST_P(ClientTest, ParentVerdictReachesTheClient) {
    const auto& [client, verdict] = GetParam();
    if (!client.available) {
        GTEST_SKIP() << client.name << " is not installed";
    }
    auto outcome = std::async(std::launch::async,
                              [run = client.run, options = program().client_options(),
                               connect = verdict.connect] { return run(options, connect); });
    program().expect_lines({connected_line(), verdict.connect ? "CMD: alice-token,1,0,server-7"
                                                              : "CMD: alice-token,0,1,"});
    program().write_line(verdict.approved ? "true" : "false");
    const std::string answer = verdict.approved ? kOkJson : kFailedJson;
    program().expect_lines({kAnswerSent + answer, kDisconnected});
    const ClientOutcome seen = outcome.get();
    const ClientOutcome expected = client.expected(answer, verdict.approved);
    EXPECT_EQ(seen.output, expected.output);
    EXPECT_EQ(seen.exit_code, expected.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientTest,
                         ::testing::Combine(::testing::ValuesIn(kClients),
                                            ::testing::ValuesIn(kVerdicts)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// A "true" written while no command waits answers nothing: the next command still waits
// for its own verdict and, given none, fails once the 10 s limit has passed.
TEST_F(ProgramTest, StaleVerdictIsDiscardedAndUnansweredCommandFails) {
    program().write_line("true");
    program().wait_until_input_taken();

    const auto start = std::chrono::steady_clock::now();
    auto reply = exchange_async(signed_command("alice-token", std::nullopt, true));
    program().expect_lines(
        {connected_line(), "CMD: alice-token,0,1,", kAnswerSent + kFailedJson, kDisconnected});
    EXPECT_EQ(reply.get(), ok_reply(kFailedJson));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace autologin
