#include "e2e/e2e_fixture.h"

#include "e2e/wine.h"
#include "tools/client/client_context.h"
#include "tools/runner/port_lock.h"

namespace autologin {

namespace {

// Every test here starts the program on its fixed ports or holds them: the lock is taken
// before the first test runs (listing the tests takes none).
class PortLockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { hold_port_lock(); }
};

[[maybe_unused]] const auto* const port_lock_environment =
    ::testing::AddGlobalTestEnvironment(new PortLockEnvironment);

// After the lock: Wine starts nothing that uses the ports, but a run that waits for the lock
// should not hold a Wine server meanwhile.
[[maybe_unused]] const auto* const wine_environment =
    under_wine() ? ::testing::AddGlobalTestEnvironment(new WinePrefixEnvironment) : nullptr;

}  // namespace

ConnectionOptions connection_to(int port, const std::string& source) {
    return {.port = port, .source = source, .step_limit = kLineTimeout};
}

bool verified_handshake(TlsConnection& connection) {
    static const ClientContext context = make_client_context({.ca_file = AUTOLOGIN_DEV_ROOT_CA});
    return connection.handshake(context.get(), kHost);
}

ClientOutcome outcome_of(ChildProcess& child) {
    ClientOutcome outcome;
    while (const auto line = child.read_line(kLineTimeout)) {
        outcome.output += (outcome.output.empty() ? "" : "\n") + *line;
    }
    outcome.exit_code = child.wait_exit(kLineTimeout);
    return outcome;
}

void ProgramTest::SetUp() {
    program_.emplace();
    ASSERT_NE(program_->port(), 0);
}

void ProgramTest::TearDown() {
    if (program_ && program_->port() != 0 && !program_->stopped()) {
        program_->stop(StopBy::exit_line);
    }
}

std::string ProgramTest::exchange(const std::string& request) {
    try {
        return https_exchange(program_->client_options(), request);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "exchange failed: " << e.what();
        return "";
    }
}

std::future<std::string> ProgramTest::exchange_async(const std::string& request) {
    // The options are copied: the exchange may outlive nothing of the fixture but the port.
    return std::async(std::launch::async, [options = program_->client_options(), request] {
        try {
            return https_exchange(options, request);
        } catch (const std::exception& e) {
            return std::string("<exchange failed: ") + e.what() + ">";
        }
    });
}

std::vector<std::unique_ptr<TlsConnection>> ProgramTest::idle_clients(int count) {
    std::vector<std::unique_ptr<TlsConnection>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TlsConnection>(connection_to(program_->port())));
        EXPECT_TRUE(clients.back()->connected() && verified_handshake(*clients.back()))
            << clients.back()->error();
    }
    program_->expect_lines(std::vector<std::string>(count, connected_line()));
    return clients;
}

}  // namespace autologin
