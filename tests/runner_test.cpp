#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/runner/child_process.h"
#include "tools/runner/proc_sampler.h"
#include "tools/runner/program.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kLong = 30s;  // bounds waits for events that do come; never reached when passing

ChildProcess shell(const std::string& script) {
    return ChildProcess({"/bin/sh", "-c", script});
}

TEST(ChildProcessTest, LinesMakeTheRoundTripThroughCat) {
    ChildProcess cat({"/bin/cat"});
    ASSERT_TRUE(cat.write_line("hello"));
    ASSERT_TRUE(cat.write_line("CMD: a b,1,0,"));
    EXPECT_EQ(cat.read_line(kLong), "hello");
    EXPECT_EQ(cat.read_line(kLong), "CMD: a b,1,0,");
    EXPECT_THAT(cat.lines(), ElementsAre("hello", "CMD: a b,1,0,"));

    cat.close_stdin();
    EXPECT_EQ(cat.read_line(kLong), std::nullopt);  // end of output
    EXPECT_EQ(cat.wait_exit(kLong), 0);
}

TEST(ChildProcessTest, ReadLineTimesOutAndStaysUsable) {
    ChildProcess cat({"/bin/cat"});
    const auto start = Clock::now();
    EXPECT_EQ(cat.read_line(200ms), std::nullopt);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 10s);

    ASSERT_TRUE(cat.write_line("later"));
    EXPECT_EQ(cat.read_line(kLong), "later");
}

TEST(ChildProcessTest, KeepsEmptyLinesAndAnUnterminatedLastLine) {
    ChildProcess child = shell("printf 'a\\n\\nb'");
    EXPECT_EQ(child.read_line(kLong), "a");
    EXPECT_EQ(child.read_line(kLong), "");
    EXPECT_EQ(child.read_line(kLong), "b");
    EXPECT_EQ(child.read_line(kLong), std::nullopt);
    EXPECT_THAT(child.lines(), ElementsAre("a", "", "b"));
}

TEST(ChildProcessTest, WaitForLineSkipsToTheMatchAndRecordsEveryLine) {
    ChildProcess child = shell("echo 'LOG: one'; echo 'CMD: x,1,0,v'; echo 'LOG: two'");
    EXPECT_EQ(child.wait_for_line("CMD: ", kLong), "CMD: x,1,0,v");
    EXPECT_EQ(child.wait_for_line("LOG: two", kLong), "LOG: two");
    EXPECT_THAT(child.lines(), ElementsAre("LOG: one", "CMD: x,1,0,v", "LOG: two"));
}

TEST(ChildProcessTest, WaitForLineFailureListsTheLinesSeen) {
    struct Case {
        std::string script;
        std::chrono::milliseconds timeout;
        std::string reason;
    };
    // Output that ends must fail at once, not after the (long) timeout.
    const std::vector<Case> cases = {
        {"echo 'LOG: seen'", 60s, "output ended"},
        {"echo 'LOG: seen'; exec cat", 200ms, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child = shell(c.script);
        const auto start = Clock::now();
        try {
            child.wait_for_line("CMD: ", c.timeout);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
            EXPECT_THAT(e.what(), HasSubstr("LOG: seen"));
        }
        EXPECT_LT(Clock::now() - start, 30s);
    }
}

TEST(ChildProcessTest, ReportsExitCodesAndKillingSignals) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", -SIGKILL}};
    for (const auto& [script, code] : cases) {
        SCOPED_TRACE(script);
        ChildProcess child = shell(script);
        EXPECT_EQ(child.wait_exit(kLong), code);
        EXPECT_EQ(child.wait_exit(0ms), code);  // remembered once reaped
    }
}

TEST(ChildProcessTest, WaitExitTimesOutWhileTheChildRuns) {
    ChildProcess cat({"/bin/cat"});
    EXPECT_EQ(cat.wait_exit(100ms), std::nullopt);
    cat.close_stdin();
    EXPECT_EQ(cat.wait_exit(kLong), 0);
}

TEST(ChildProcessTest, DestructorKillsAndReapsARunningChild) {
    const int fds_before = proc::open_fds(getpid());
    pid_t pid = -1;
    {
        ChildProcess sleeper({"/bin/sleep", "1000"});
        pid = sleeper.pid();
        ASSERT_EQ(kill(pid, 0), 0);
    }
    // Not even a zombie is left, and the pipes are closed.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(proc::open_fds(getpid()), fds_before);
}

TEST(ChildProcessTest, WritingToAnEndedChildFailsWithoutKillingTheHarness) {
    ChildProcess child = shell("exit 0");
    ASSERT_EQ(child.wait_exit(kLong), 0);
    EXPECT_FALSE(child.write_line("anyone there?"));
}

TEST(ChildProcessTest, ChildKeepsTheDefaultSigpipeAction) {
    ChildProcess child({"/bin/cat", "/proc/self/status"});
    const std::string line = child.wait_for_line("SigIgn:", kLong);
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ChildProcessTest, PinsTheChildToOneCpuAndLeavesTheCallerAlone) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    ChildProcess child({"/bin/cat", "/proc/self/status"}, ChildOptions{.cpu = 0});
    const std::string line = child.wait_for_line("Cpus_allowed_list:", kLong);
    if (CPU_ISSET(0, &before)) {
        EXPECT_EQ(line, "Cpus_allowed_list:\t0");
    } else {  // a CPU set without CPU 0 gives some other single CPU
        EXPECT_THAT(line, ::testing::MatchesRegex("Cpus_allowed_list:\t[0-9]+"));
    }

    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

// A machine or container whose CPU set lacks the CPU asked for (CPU 0 in a set of 2-3; here
// CPU numbers no machine of ours has) pins to the CPU of that number among the caller's,
// counting round, so that two numbers still part where there are two CPUs.
TEST(ChildProcessTest, PinsToAnAllowedCpuWhenTheOneAskedForIsMissing) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    ASSERT_FALSE(cpus.empty());
    for (const int missing : {CPU_SETSIZE - 1, CPU_SETSIZE, CPU_SETSIZE + 1}) {
        SCOPED_TRACE(missing);
        const int expected = cpus[missing % cpus.size()];
        ChildProcess child({"/bin/cat", "/proc/self/status"}, ChildOptions{.cpu = missing});
        EXPECT_EQ(child.wait_for_line("Cpus_allowed_list:", kLong),
                  "Cpus_allowed_list:\t" + std::to_string(expected));
    }
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&allowed, &after));
}

TEST(ChildProcessTest, UncapturedOutputIsDroppedAndSignalsReachTheChild) {
    ChildProcess child({"/bin/sh", "-c", "echo dropped; exec sleep 1000"},
                       ChildOptions{.capture_stdout = false});
    EXPECT_EQ(child.read_line(kLong), std::nullopt);  // at once: there is nothing to read
    EXPECT_EQ(child.wait_exit(100ms), std::nullopt);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(kLong), -SIGTERM);
}

// A background process that a discarded child leaves behind (a Wine server, say) must not
// hold the test's standard error open: CTest would wait for it to close.
TEST(ChildProcessTest, DiscardedStandardErrorIsDevNull) {
    ChildProcess child({"/bin/readlink", "/proc/self/fd/2"}, ChildOptions{.discard_stderr = true});
    EXPECT_EQ(child.read_line(kLong), "/dev/null");
    EXPECT_EQ(child.wait_exit(kLong), 0);
}

TEST(ChildProcessTest, ThrowsWhenTheProgramCannotStart) {
    EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

const std::string kStarted = "LOG: Local web server started on port 5";

std::vector<std::string> shell_command(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

TEST(RunnerProgramTest, TakesThePortFromTheFirstLineOnly) {
    struct Case {
        std::string script;
        std::chrono::milliseconds start_limit;
        std::optional<std::string> first_line;
        int port;
    };
    const std::vector<Case> cases = {
        {"echo '" + kStarted + "'; exec cat", 30s, kStarted, 5},
        {"echo 'LOG: other'; echo '" + kStarted + "'; exec cat", 30s, "LOG: other", 0},
        {"exec cat", 200ms, std::nullopt, 0},  // nothing within the start limit
        {"echo '" + kStarted + "'; exec cat", 0ms, std::nullopt, 0},  // not read at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Program program(shell_command(c.script), ProgramOptions{.start_limit = c.start_limit});
        EXPECT_EQ(program.first_line(), c.first_line);
        EXPECT_EQ(program.port(), c.port);
        EXPECT_EQ(program.started(), c.port != 0);
    }
}

TEST(RunnerProgramTest, StopWritesExitAndWaitsForTheExit) {
    Program program(
        shell_command("echo '" + kStarted + "'; read line; [ \"$line\" = exit ] && exit 3"));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.stop(kLong), 3);
}

// The Windows program ends each line in CR LF: the CR is dropped, a line without it is a
// fault, and the parent's lines get a CR too (cat sends them back as they came).
TEST(RunnerProgramTest, WindowsLinesLoseTheirCrAndALineWithoutOneIsAFault) {
    std::vector<std::string> faults;
    const ProgramOptions options{
        .crlf = true, .on_fault = [&](const std::string& fault) { faults.push_back(fault); }};
    Program program(shell_command("printf '" + kStarted +
                                  "\\r\\nplain\\nLOG: skipped\\nCMD: x\\r\\n'; exec cat"),
                    options);
    EXPECT_EQ(program.port(), 5);
    EXPECT_EQ(program.next_line(kLong), "plain");
    EXPECT_EQ(program.wait_for_line("CMD: ", kLong), "CMD: x");
    ASSERT_TRUE(program.write_line("true"));
    EXPECT_EQ(program.next_line(kLong), "true");
    EXPECT_THAT(faults, ElementsAre("line not ended by CR LF: plain",
                                    "line not ended by CR LF: LOG: skipped"));

    // Without a handler the fault is thrown.
    Program unhandled(shell_command("printf '" + kStarted + "\\r\\nplain\\n'; exec cat"),
                      ProgramOptions{.crlf = true});
    EXPECT_THROW(unhandled.next_line(kLong), std::runtime_error);
}

TEST(RunnerProgramTest, AnswererWritesItsRepliesAndSeesTheEndOfOutput) {
    Program program(shell_command("echo '" + kStarted + "'; exec cat"));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    program.start_answering([&](const std::string& line) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        seen.push_back(line);
        changed.notify_all();
        if (line.starts_with("CMD: ")) {
            return "true";
        }
        return std::nullopt;
    });
    // cat sends the command back, the answerer answers it, cat sends the answer back.
    ASSERT_TRUE(program.write_line("CMD: a"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kLong, [&] { return seen.size() >= 2; }));
        EXPECT_THAT(seen, ElementsAre("CMD: a", "true"));
    }
    program.close_input();
    EXPECT_TRUE(program.wait_output_end(kLong));
    EXPECT_EQ(program.wait_exit(kLong), 0);
}

TEST(ProcStatsTest, ShowsARunningChildAndNothingForAReapedOne) {
    ChildProcess cat({"/bin/cat"});
    EXPECT_GE(proc::open_fds(cat.pid()), 3);  // at least its stdin, stdout and stderr
    EXPECT_GT(proc::rss_kib(cat.pid()), 0);

    cat.close_stdin();
    ASSERT_EQ(cat.wait_exit(kLong), 0);
    EXPECT_EQ(proc::open_fds(cat.pid()), -1);
    EXPECT_EQ(proc::rss_kib(cat.pid()), -1);
}

}  // namespace
}  // namespace autologin
