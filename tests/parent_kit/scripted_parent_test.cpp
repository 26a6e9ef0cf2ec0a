// The parent library inside a parent program of its own: under Wine the Windows build, a
// real Win32 parent with real pipes driving the Windows program; otherwise the native build.
#include <gtest/gtest.h>

#include <algorithm>

#include "autologin/parent/line_buffer.h"
#include "e2e/wine.h"
#include "parent_kit/page.h"
#include "tools/runner/child_process.h"
#include "tools/runner/port_lock.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 60s;  // Wine may start slowly on a loaded machine

class PortLockEnvironment : public ::testing::Environment {
    void SetUp() override { hold_port_lock(); }
};
// The lock first: a run waiting for it should not hold a Wine server meanwhile.
[[maybe_unused]] const auto* const port_lock_environment =
    ::testing::AddGlobalTestEnvironment(new PortLockEnvironment);
[[maybe_unused]] const auto* const wine_environment =
    under_wine() ? ::testing::AddGlobalTestEnvironment(new WinePrefixEnvironment) : nullptr;

// The path as a Windows program under Wine sees it (drive Z: is the root).
std::string windows_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::vector<std::string> parent_command(const std::string& mode) {
    const std::vector<std::string> program = program_command();
    if (!under_wine()) {
        return {AUTOLOGIN_SCRIPTED_PARENT, mode, program[0]};
    }
    const char* parent = std::getenv("AUTOLOGIN_E2E_WINDOWS_PARENT");
    return {program[0], parent != nullptr ? parent : "", mode, windows_path(program[1])};
}

// The parent's line that begins with `prefix`, without the CR a Windows parent ends it with.
std::string line_of(ChildProcess& parent, const std::string& prefix) {
    std::string line = parent.wait_for_line(prefix, kLong);
    parent::drop_cr(line);
    return line;
}

TEST(ScriptedParentTest, AnswersCommandsAndStopsTheProgram) {
    ChildProcess parent(parent_command("supervise"));
    const std::string started = line_of(parent, "started ");
    const int port = std::stoi(started.substr(8));

    EXPECT_EQ(send_command(port, "alice", "approve").get(), expected::answer_reply(true));
    // The program's CR LF is gone from every field it hands on.
    EXPECT_EQ(line_of(parent, "command "), "command alice connect [approve]");
    EXPECT_EQ(line_of(parent, "output LOG: Answer sent: "),
              "output LOG: Answer sent: " + expected::kOkJson);
    EXPECT_EQ(send_command(port, "bob", "x,y").get(), expected::answer_reply(false));
    EXPECT_EQ(line_of(parent, "command "), "command bob connect [x,y]");

    ASSERT_TRUE(parent.write_line("stop"));
    EXPECT_EQ(line_of(parent, "exited "), "exited 0");
    EXPECT_EQ(line_of(parent, "stopped "), "stopped 0");
    EXPECT_EQ(parent.wait_exit(kLong), 0);
}

TEST(ScriptedParentTest, ProgramStopsWhenTheParentClosesItsInput) {
    ChildProcess parent(parent_command("close"));
    // Text-mode output on Windows: every line of the program ends in CR LF.
    const std::string end = under_wine() ? "crlf " : "lf ";
    EXPECT_EQ(line_of(parent, end + "LOG: Local web server started"),
              end + "LOG: Local web server started on port 13337");
    EXPECT_EQ(line_of(parent, end + "LOG: Local web server stopped"),
              end + "LOG: Local web server stopped on port 13337");
    EXPECT_EQ(line_of(parent, "exited "), "exited 0");
    EXPECT_EQ(parent.wait_exit(kLong), 0);
}

}  // namespace
}  // namespace autologin
