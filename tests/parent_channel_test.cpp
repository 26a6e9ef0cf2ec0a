#include "app/parent_channel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"

using namespace std::chrono_literals;

namespace {

// While set, CLOCK_REALTIME runs backwards from the moment it was set. Lets a test show
// that a wait does not depend on the wall clock.
std::atomic<bool> wall_clock_reversed{false};
std::atomic<long long> reversal_origin_ns{0};

long long real_clock_ns(clockid_t id) {
    timespec t{};
    syscall(SYS_clock_gettime, id, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

// Replaces the C library's clock_gettime for this test binary; everything but a reversed
// wall clock passes straight through to the kernel.
extern "C" int clock_gettime(clockid_t id, timespec* tp) noexcept {
    const long rc = syscall(SYS_clock_gettime, id, tp);
    if (rc != 0 || !wall_clock_reversed.load() ||
        (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE)) {
        return static_cast<int>(rc);
    }
    const long long now = tp->tv_sec * 1'000'000'000LL + tp->tv_nsec;
    const long long mirrored = 2 * reversal_origin_ns.load() - now;
    tp->tv_sec = mirrored / 1'000'000'000LL;
    tp->tv_nsec = mirrored % 1'000'000'000LL;
    return 0;
}

namespace autologin {
namespace {

struct WallClockRunningBackwards {
    WallClockRunningBackwards() {
        reversal_origin_ns.store(real_clock_ns(CLOCK_REALTIME));
        wall_clock_reversed.store(true);
    }
    ~WallClockRunningBackwards() { wall_clock_reversed.store(false); }
};

// The parent sends `lines`; the channel stays open for the commands that follow.
void feed_verdicts(const std::string& lines) {
    std::istringstream in(lines);
    run_verdict_loop(in);
    reopen_parent_channel();
}

TEST(VerdictLoop, ActsOnWholeLinesUntilExitOrEndOfInput) {
    struct Case {
        std::string input;
        std::int32_t status;
        std::string left_unread;
    };
    const Case cases[] = {
        {"exit\ntrue\n", Unset, "true\n"},
        {"false\ntrue\nexit\nfalse\n", Yes, "false\n"},
        {"exit\r\ntrue\n", Unset, "true\n"},
        {"true\n", Yes, ""},  // end of input without "exit"
        {"false", No, ""},    // last line without newline
        {"true\r\n", Yes, ""},
        {"false\r", No, ""},
        {"true\nfalse\n", No, ""},
        {"true\r\r\n", Unset, ""},  // only one CR belongs to the line end
        {" true\n", Unset, ""},
        {"true \n", Unset, ""},
        {"TRUE\n", Unset, ""},
        {"\n\r\n", Unset, ""},
        {"exi\nt\n", Unset, ""},
        {std::string("true\0\n", 6), Unset, ""},
        {"", Unset, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        answer_status.store(Unset);
        std::istringstream in(c.input);
        run_verdict_loop(in);
        EXPECT_EQ(answer_status.load(), c.status);
        in.clear();
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left_unread);
    }
    answer_status.store(Unset);
}

// Captures console output through a pipe, so a test can block until a line is written.
class ParentChannel : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        read_fd_ = fds[0];
        out_ = fdopen(fds[1], "w");
        ASSERT_NE(out_, nullptr);
        previous_ = redirect_console(out_);
        answer_status.store(Unset);
        reopen_parent_channel();
    }
    void TearDown() override {
        redirect_console(previous_);
        std::fclose(out_);
        close(read_fd_);
        answer_status.store(Unset);
    }

    // The next console line, newline included; blocks until it is complete.
    std::string next_line() {
        std::string line;
        char c;
        while (read(read_fd_, &c, 1) == 1) {
            line += c;
            if (c == '\n') {
                break;
            }
        }
        return line;
    }

    int read_fd_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* previous_ = nullptr;
};

TEST_F(ParentChannel, CommandLineCarriesFieldsAsTheyAre) {
    struct Case {
        std::string auth;
        bool connect;
        bool disconnect;
        std::string value;
        std::string line;
    };
    const std::string long_auth(3000, 'a');
    const Case cases[] = {
        {"tok", true, false, "srv-7", "CMD: tok,1,0,srv-7\n"},
        {"tok", false, true, "", "CMD: tok,0,1,\n"},
        {"tok", false, false, "", "CMD: tok,0,0,\n"},
        {"a,b", true, false, "x,y", "CMD: a,b,1,0,x,y\n"},
        {std::string("ab\0cd", 5), true, false, std::string("v\0w", 3), "CMD: ab,1,0,v\n"},
        {long_auth, false, false, "", "CMD: " + long_auth + ",0,0,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(relay_command_for(0ms, c.auth, c.connect, c.disconnect, c.value));
        EXPECT_EQ(next_line(), c.line);
    }
}

TEST_F(ParentChannel, VerdictFromTheOtherThreadAnswersTheWaitingCommand) {
    const std::pair<std::string, bool> cases[] = {{"true\n", true}, {"false\r\n", false}};
    for (const auto& [verdict, approved] : cases) {
        SCOPED_TRACE(verdict);
        auto result =
            std::async(std::launch::async, [] { return relay_command("tok", true, false, "srv"); });
        ASSERT_EQ(next_line(), "CMD: tok,1,0,srv\n");
        std::thread loop(feed_verdicts, verdict + "exit\n");
        loop.join();
        EXPECT_EQ(result.get(), approved);
        EXPECT_EQ(answer_status.load(), Unset);
    }
}

TEST_F(ParentChannel, VerdictRecordedBeforeTheCommandDoesNotAnswerIt) {
    feed_verdicts("true\n");
    ASSERT_EQ(answer_status.load(), Yes);
    EXPECT_FALSE(relay_command_for(100ms, "tok", false, true, ""));
    EXPECT_EQ(next_line(), "CMD: tok,0,1,\n");
    EXPECT_EQ(answer_status.load(), Unset);
}

TEST_F(ParentChannel, ACommandAfterTheLoopEndedNeverReachesTheParent) {
    // The server may have passed its own stop check just before the parent said "exit":
    // the command must then neither print its line nor wait for a verdict nobody sends.
    for (const std::string input : {"exit\n", "true\n"}) {
        SCOPED_TRACE(input);
        std::istringstream in(input);
        run_verdict_loop(in);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(relay_command("tok", true, false, "srv"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        console_line("after\n");
        EXPECT_EQ(next_line(), "after\n");
        reopen_parent_channel();
        answer_status.store(Unset);
    }
}

TEST_F(ParentChannel, TimeoutLeavesUnsetAndWaitsWithoutPolling) {
    struct Outcome {
        bool approved;
        std::chrono::steady_clock::duration elapsed;
        long voluntary_switches;
    };
    auto result = std::async(std::launch::async, [] {
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_THREAD, &before);
        const auto start = std::chrono::steady_clock::now();
        const bool approved = relay_command_for(500ms, "tok", false, false, "");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        getrusage(RUSAGE_THREAD, &after);
        return Outcome{approved, elapsed, after.ru_nvcsw - before.ru_nvcsw};
    });
    EXPECT_EQ(next_line(), "CMD: tok,0,0,\n");
    const Outcome outcome = result.get();
    EXPECT_FALSE(outcome.approved);
    EXPECT_GE(outcome.elapsed, 500ms);
    // A waiter that sleeps until woken gives up the CPU once or twice; one that sleeps 1 ms
    // at a time, hundreds of times here, and one that sleeps 10 ms, about 50. The margin
    // is for the odd wake-up of a loaded machine.
    EXPECT_LT(outcome.voluntary_switches, 25);
    EXPECT_EQ(answer_status.load(), Unset);
}

TEST_F(ParentChannel, WallClockGoingBackDoesNotStretchTheWait) {
    WallClockRunningBackwards reversed;
    const auto t0 = std::chrono::system_clock::now();
    std::this_thread::sleep_for(2ms);  // let the reversed clock move
    ASSERT_LT(std::chrono::system_clock::now(), t0) << "wall clock override not in effect";

    auto result = std::async(std::launch::async,
                             [] { return relay_command_for(100ms, "tok", false, false, ""); });
    ASSERT_EQ(next_line(), "CMD: tok,0,0,\n");
    if (result.wait_for(30s) != std::future_status::ready) {
        feed_verdicts("true\n");  // release the waiter so the test can end
        result.get();
        FAIL() << "the wait did not end while the wall clock ran backwards";
    }
    EXPECT_FALSE(result.get());
    EXPECT_EQ(answer_status.load(), Unset);
}

TEST(Console, LinesFromTwoThreadsStayWhole) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::FILE* previous = redirect_console(file);

    constexpr int kLines = 400;
    // Lengths cross the formatting buffer and the stdio buffer sizes.
    auto payload_length = [](int seq) { return (seq * 97) % 9000; };
    auto writer = [&](char id) {
        for (int seq = 0; seq < kLines; ++seq) {
            const std::string payload(payload_length(seq), id);
            autologin::console_line("%c %d %s\n", id, seq, payload.c_str());
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    redirect_console(previous);

    std::rewind(file);
    std::string contents;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        contents.append(buffer, n);
    }
    std::fclose(file);

    std::istringstream lines(contents);
    std::string line;
    int next_seq[2] = {0, 0};
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        char id = 0;
        int seq = -1;
        std::string payload;
        fields >> id >> seq;
        fields.get();
        std::getline(fields, payload);
        ASSERT_TRUE(id == 'a' || id == 'b') << line.substr(0, 40);
        ASSERT_EQ(seq, next_seq[id - 'a']) << line.substr(0, 40);
        ASSERT_EQ(payload, std::string(payload_length(seq), id)) << line.substr(0, 40);
        ++next_seq[id - 'a'];
    }
    EXPECT_EQ(next_seq[0], kLines);
    EXPECT_EQ(next_seq[1], kLines);
    EXPECT_EQ(contents.back(), '\n');
}

}  // namespace
}  // namespace autologin
