// The parent library driving the real program on its fixed ports.
#include "autologin/parent/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

#include "parent_kit/event_log.h"
#include "parent_kit/page.h"
#include "support/port_holder.h"
#include "tools/runner/port_lock.h"

namespace autologin {
namespace {

using namespace std::chrono_literals;
using parent::Action;
using parent::Command;
using Kind = parent::Event::Kind;

constexpr auto kLong = 30s;  // bounds waits for events that do come

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override { hold_port_lock(); }

    // Options that run the program and record every event.
    parent::SupervisorOptions options(std::function<bool(const Command&)> decide = nullptr) {
        parent::SupervisorOptions options;
        options.command = {AUTOLOGIN_PROGRAM};
        options.decide = std::move(decide);
        options.on_event = [this](const parent::Event& event) { log.add(event); };
        options.first_restart_delay = 50ms;
        return options;
    }

    EventLog log;
};

TEST_F(SupervisorTest, ApprovesAndRefusesTypedCommandsAndStopsWithStatusZero) {
    std::mutex mutex;
    std::vector<Command> seen;
    parent::Supervisor supervisor(options([&](const Command& command) {
        std::lock_guard lock(mutex);
        seen.push_back(command);
        return command.value == "approve";
    }));
    ASSERT_TRUE(log.wait_for(Kind::started));
    const int port = log.of(Kind::started)[0].port;
    EXPECT_EQ(supervisor.port(), port);

    EXPECT_EQ(send_command(port, "alice", "approve").get(), expected::answer_reply(true));
    EXPECT_EQ(send_command(port, "bob", "x,approve").get(), expected::answer_reply(false));
    EXPECT_EQ(send_command(port, "carol", std::nullopt, true).get(), expected::answer_reply(false));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].auth, "alice");
        EXPECT_EQ(seen[0].action, Action::connect);
        EXPECT_EQ(seen[1].value, "x,approve");
        EXPECT_EQ(seen[2].action, Action::disconnect);
    }

    EXPECT_EQ(supervisor.stop(), 0);
    EXPECT_EQ(supervisor.port(), 0);
    ASSERT_EQ(log.of(Kind::exited).size(), 1u);
    EXPECT_TRUE(log.of(Kind::restarting).empty());
}

// Written late, a verdict would answer the next command: the program cannot tell them apart.
TEST_F(SupervisorTest, LateVerdictIsNeverWrittenAndTheNextCommandGetsItsOwn) {
    std::mutex mutex;
    std::condition_variable changed;
    bool next_arrived = false;
    bool slow_returned = false;
    auto options_ = options([&](const Command& command) {
        std::unique_lock lock(mutex);
        if (command.auth == "slow") {
            changed.wait_for(lock, 60s, [&] { return next_arrived; });
            slow_returned = true;
            changed.notify_all();
            return true;  // too late: must not reach the program
        }
        next_arrived = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return slow_returned; });
        return false;
    });
    options_.verdict_deadline = 1s;
    parent::Supervisor supervisor(options_);
    ASSERT_TRUE(log.wait_for(Kind::started));
    const int port = supervisor.port();

    EXPECT_EQ(send_command(port, "slow", "approve").get(), expected::answer_reply(false));
    ASSERT_EQ(log.of(Kind::late_verdict).size(), 1u);
    EXPECT_EQ(log.of(Kind::late_verdict)[0].line, "slow");
    EXPECT_EQ(send_command(port, "next", "approve").get(), expected::answer_reply(false));
    EXPECT_EQ(supervisor.stop(), 0);
}

TEST_F(SupervisorTest, KilledProgramIsRestartedAndServesAgain) {
    parent::Supervisor supervisor(options([](const Command&) { return true; }));
    ASSERT_TRUE(log.wait_for(Kind::started));
    const pid_t first = supervisor.process_id();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);

    ASSERT_TRUE(log.wait_for(Kind::started, 2));
    EXPECT_EQ(log.of(Kind::exited).at(0).exit_code, -SIGKILL);
    EXPECT_EQ(log.of(Kind::restarting).at(0).delay, 50ms);
    EXPECT_NE(supervisor.process_id(), first);
    EXPECT_EQ(send_command(supervisor.port(), "alice", "v").get(), expected::answer_reply(true));
    EXPECT_EQ(supervisor.stop(), 0);
}

TEST_F(SupervisorTest, ProgramWithoutAPortIsReportedAndNotRestartedInALoop) {
    PortHolder ports({13337, 23337, 33337});
    auto options_ = options();
    options_.max_quick_failures = 3;
    parent::Supervisor supervisor(options_);
    ASSERT_TRUE(log.wait_for(Kind::gave_up));

    EXPECT_TRUE(supervisor.gave_up());
    EXPECT_EQ(log.of(Kind::cannot_start).size(), 3u);
    EXPECT_TRUE(log.of(Kind::started).empty());
    const auto restarts = log.of(Kind::restarting);
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_EQ(restarts[0].delay, 50ms);
    EXPECT_EQ(restarts[1].delay, 100ms);
    for (const parent::Event& exited : log.of(Kind::exited)) {
        EXPECT_EQ(exited.exit_code, 0);  // told to stop, not killed
    }
    EXPECT_EQ(supervisor.stop(), 0);
    EXPECT_EQ(log.of(Kind::cannot_start).size(), 3u);
}

TEST_F(SupervisorTest, ProgramThatIgnoresExitIsEndedAfterTheGracePeriod) {
    auto options_ = options();
    options_.command = {"/bin/sh", "-c", "exec sleep 1000"};
    options_.stop_grace = 200ms;
    parent::Supervisor supervisor(options_);
    // No event marks a program that prints nothing: look until it runs.
    const auto limit = std::chrono::steady_clock::now() + kLong;
    while (supervisor.process_id() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(supervisor.stop(), -SIGKILL);
}

TEST_F(SupervisorTest, RefusesADeadlineThatIsNotShorterThanTheProgramsLimit) {
    auto options_ = options();
    options_.verdict_deadline = 10s;
    EXPECT_THROW(parent::Supervisor{options_}, std::invalid_argument);
}

TEST_F(SupervisorTest, ProgramThatCannotBeRunIsReportedAndGivenUp) {
    auto options_ = options();
    options_.command = {"/nonexistent/autologin"};
    options_.max_quick_failures = 2;
    parent::Supervisor supervisor(options_);
    ASSERT_TRUE(log.wait_for(Kind::gave_up));
    EXPECT_EQ(log.of(Kind::start_failed).size(), 2u);
    EXPECT_EQ(supervisor.stop(), std::nullopt);
}

}  // namespace
}  // namespace autologin
