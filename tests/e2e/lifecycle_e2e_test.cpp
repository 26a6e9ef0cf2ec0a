// How the parent ends the program: "exit" or closing its input, idle or mid-command.
#include <ostream>
#include <string>

#include "e2e/e2e_fixture.h"

namespace autologin {

void PrintTo(StopBy how, std::ostream* out) {
    *out << (how == StopBy::exit_line ? "ExitLine" : "EndOfInput");
}

namespace {

class StopTest : public ProgramTest, public ::testing::WithParamInterface<StopBy> {};

TEST_P(StopTest, IdleProgramStopsCleanly) {
    program().stop(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTest, ::testing::Values(StopBy::exit_line, StopBy::end_of_input),
                         ::testing::PrintToStringParamName());

// No verdict can follow "exit": the waiting command fails at its limit, the page still
// gets that whole answer, its connection ends as usual, and only then does the program
// stop.
TEST_F(ProgramTest, ExitWhileCommandWaits) {
    auto reply = exchange_async(signed_command("alice-token", "server-7", false));
    program().expect_lines({connected_line(), "CMD: alice-token,1,0,server-7"});
    program().stop(StopBy::exit_line, {kAnswerSent + kFailedJson, kDisconnected});
    EXPECT_EQ(reply.get(), ok_reply(kFailedJson));
}

// Only a whole "exit" line or the end of the pipe stops the program. Windows' text-mode input
// would take a Ctrl-Z byte for the end of input, stop, and leave the waiting command to fail.
TEST_F(ProgramTest, CtrlZByteIsAnIgnoredLineNotTheEndOfInput) {
    auto reply = exchange_async(signed_command("alice-token", "server-7", false));
    program().expect_lines({connected_line(), "CMD: alice-token,1,0,server-7"});
    program().write_line("\x1a");
    program().write_line("true");
    program().expect_lines({kAnswerSent + kOkJson, kDisconnected});
    EXPECT_EQ(reply.get(), ok_reply(kOkJson));
}

}  // namespace
}  // namespace autologin
