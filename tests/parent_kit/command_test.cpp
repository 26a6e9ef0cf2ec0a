#include "autologin/parent/command.h"

#include <gtest/gtest.h>

#include "autologin/parent/line_buffer.h"

namespace autologin::parent {
namespace {

TEST(ParseCommandTest, ReadsFieldsByTheDocumentedRule) {
    struct Case {
        std::string line;
        std::string auth;
        Action action;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"CMD: alice,1,0,server-7", "alice", Action::connect, "server-7"},
        {"CMD: alice,0,1,", "alice", Action::disconnect, ""},
        {"CMD: alice,0,0,", "alice", Action::login, ""},
        // Only the auth stops at a comma; the value keeps every comma and flag-like piece.
        {"CMD: a b,1,0,x,0,1,,y", "a b", Action::connect, "x,0,1,,y"},
        {"CMD: ,1,0,", "", Action::connect, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<Command> command = parse_command(c.line);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->auth, c.auth);
        EXPECT_EQ(command->action, c.action);
        EXPECT_EQ(command->value, c.value);
    }
}

TEST(ParseCommandTest, RefusesLinesThatAreNoCommand) {
    for (const std::string line : {"CMD: alice,1,1,", "CMD: alice,2,0,v", "CMD: alice,1,0",
                                   "CMD: alice", "CMD:alice,1,0,v", "LOG: x,1,0,v", ""}) {
        EXPECT_FALSE(parse_command(line)) << line;
    }
}

TEST(ParseStartedPortTest, TakesOnlyAWholePort) {
    EXPECT_EQ(parse_started_port("LOG: Local web server started on port 23337"), 23337);
    for (const std::string line :
         {"LOG: Local web server started on port ", "LOG: Local web server started on port 13337\r",
          "LOG: Local web server started on port 1x",
          "LOG: Local web server stopped on port 13337"}) {
        EXPECT_FALSE(parse_started_port(line)) << line;
    }
    EXPECT_TRUE(is_cannot_start("LOG: Can't start local web server on ports 13337, 23337, 33337"));
}

TEST(LineBufferTest, CutsLinesAndKeepsTheCrForTheCaller) {
    LineBuffer buffer;
    buffer.append("a\r\n\nb", 5);
    std::optional<std::string> line = buffer.take(false);
    ASSERT_EQ(line, "a\r");
    EXPECT_TRUE(drop_cr(*line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(drop_cr(*line));
    EXPECT_EQ(buffer.take(false), "");
    EXPECT_EQ(buffer.take(false), std::nullopt);  // "b" may still grow
    EXPECT_EQ(buffer.take(true), "b");
    EXPECT_EQ(buffer.take(true), std::nullopt);
}

}  // namespace
}  // namespace autologin::parent
