// The end-to-end tests against the Windows build of the program, run under Wine. The CTest
// entry labelled "windows" names the programs in the environment; without them the tests
// start the native program.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace autologin {

// True when this run starts the Windows program under Wine.
bool under_wine();

// The command line that starts the program under test.
std::vector<std::string> program_command();

// A fresh Wine prefix for the whole run, removed at its end, with a Wine server that outlives
// each program. Started before any program, the server does not inherit a program's output
// pipe, so the pipe ends when the program does.
class WinePrefixEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::string prefix_;
};

}  // namespace autologin
