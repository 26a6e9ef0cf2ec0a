// On a machine shared by several users each program serves only its own user's clients:
// another user's client is turned away before TLS and moves on to its own user's program.

#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/other_user.h"
#include "support/port_holder.h"
#include "tools/runner/child_process.h"

namespace autologin {
namespace {

using lines::kRejectedOtherUser;

// Answers the one command that `program` prints next with `true`: the command must be `cmd`.
void approve(RunningProgram& program, const std::string& cmd) {
    program.expect_lines({kConnected + std::to_string(program.port()), cmd});
    ASSERT_TRUE(program.write_line("true"));
    program.expect_lines({kAnswerSent + kOkJson, kDisconnected});
}

class SameUserTest : public ProgramTest {
protected:
    void SetUp() override {
        if (const std::string why = other_user_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        files_ = std::make_unique<OtherUserFiles>();
        ProgramTest::SetUp();
    }

    std::unique_ptr<OtherUserFiles> files_;
};

TEST_F(SameUserTest, AnotherUsersClientIsRefusedBeforeTlsAndTakesNoPlace) {
    // Ten of our own clients sit idle, so one more place is left.
    const auto idle = idle_clients(10);
    ASSERT_FALSE(HasFailure());

    // More refused clients than there are places: none reaches TLS or the parent.
    std::vector<std::string> client = files_->client();
    client.insert(client.end(),
                  {"--auth", "bob-token", "--port", std::to_string(program().port())});
    for (int i = 0; i < 12; ++i) {
        ChildProcess other(OtherUserFiles::as_other_user(client));
        const ClientOutcome result = outcome_of(other);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exit_code, std::optional<int>(2));
        program().expect_lines({kRejectedOtherUser, kDisconnected});
        ASSERT_FALSE(HasFailure()) << "client " << i;  // else each waits out a verdict
    }

    // The last place is still free for our own user, who is served.
    ChildProcess own({AUTOLOGIN_CLIENT, "--auth", "alice-token", "--connect", "server-7", "--port",
                      std::to_string(program().port())});
    approve(program(), "CMD: alice-token,1,0,server-7");
    const ClientOutcome result = outcome_of(own);
    EXPECT_EQ(result.output, "200 " + kOkJson);
    EXPECT_EQ(result.exit_code, std::optional<int>(0));

    for (const auto& client : idle) {
        client->close();
    }
    program().expect_lines(std::vector<std::string>(10, kDisconnected));
}

TEST(TwoUsersTest, EachProgramServesOnlyItsOwnUser) {
    if (const std::string why = other_user_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string busy;
    if (!ports_free({13337, 23337, 33337}, busy)) {
        GTEST_SKIP() << busy;
    }
    const OtherUserFiles files;
    RunningProgram ours;
    ASSERT_EQ(ours.port(), 13337);
    RunningProgram theirs(OtherUserFiles::as_other_user({}), {files.program()});
    ASSERT_EQ(theirs.port(), 23337);

    // The other user's client tries the ports in order: ours turns it away, its own serves it.
    std::vector<std::string> client = files.client();
    client.insert(client.end(), {"--auth", "bob-token", "--connect", "bob-server"});
    ChildProcess bob(OtherUserFiles::as_other_user(client));
    ours.expect_lines({kRejectedOtherUser, kDisconnected});
    approve(theirs, "CMD: bob-token,1,0,bob-server");
    ClientOutcome result = outcome_of(bob);
    EXPECT_EQ(result.output, "200 " + kOkJson);
    EXPECT_EQ(result.exit_code, std::optional<int>(0));

    // Our own client, trying the ports in the same order, is served by us.
    ChildProcess alice({AUTOLOGIN_CLIENT, "--auth", "alice-token", "--connect", "server-7"});
    approve(ours, "CMD: alice-token,1,0,server-7");
    result = outcome_of(alice);
    EXPECT_EQ(result.output, "200 " + kOkJson);
    EXPECT_EQ(result.exit_code, std::optional<int>(0));

    // Nothing else reached either parent.
    theirs.stop(StopBy::exit_line);
    ours.stop(StopBy::exit_line);
}

}  // namespace
}  // namespace autologin
