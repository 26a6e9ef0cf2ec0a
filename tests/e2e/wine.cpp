#include "e2e/wine.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tools/runner/child_process.h"

namespace autologin {

namespace {

using namespace std::chrono_literals;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

const std::string& windows_program() {
    static const std::string path = environment("AUTOLOGIN_E2E_WINDOWS_PROGRAM");
    return path;
}

const std::string& wine64() {
    static const std::string path = environment("AUTOLOGIN_E2E_WINE64");
    return path;
}

const std::string& wineserver() {
    static const std::string path = environment("AUTOLOGIN_E2E_WINESERVER");
    return path;
}

// Runs a Wine tool to its end with no standard stream of ours, so that no process it leaves
// behind holds a pipe of this test (or of CTest) open.
void run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.capture_stdout = false;
    options.discard_stderr = true;
    ChildProcess tool(argv, options);
    tool.close_stdin();
    const std::optional<int> status = tool.wait_exit(timeout);
    ASSERT_EQ(status, std::optional<int>(0)) << argv[0] << " " << argv[1];
}

}  // namespace

bool under_wine() {
    return !windows_program().empty();
}

std::vector<std::string> program_command() {
    if (under_wine()) {
        return {wine64(), windows_program()};
    }
    return {AUTOLOGIN_PROGRAM};
}

void WinePrefixEnvironment::SetUp() {
    ASSERT_TRUE(std::filesystem::exists(windows_program()))
        << windows_program() << " is missing: `make windows` builds it";
    ASSERT_FALSE(wine64().empty() || wineserver().empty()) << "Wine is not named";

    std::string dir = (std::filesystem::temp_directory_path() / "autologin-wine.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    prefix_ = dir;
    // Inherited by every Wine process this test starts. No debug output, and no offer to
    // install .NET or a browser engine into the prefix.
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("WINESERVER", wineserver().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);

    run_quietly({wine64(), "wineboot", "--init"}, 300s);
    run_quietly({wineserver(), "--wait"}, 300s);  // the prefix is complete once all is quiet
    // It forks into the background and stays until TearDown stops it, or, should this
    // process die first, for two minutes after the last Wine program has ended.
    run_quietly({wineserver(), "--persistent=120"}, 60s);
}

void WinePrefixEnvironment::TearDown() {
    if (prefix_.empty()) {
        return;
    }
    run_quietly({wineserver(), "--kill"}, 60s);
    run_quietly({wineserver(), "--wait"}, 60s);
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
}

}  // namespace autologin
