#include "e2e/e2e_fixture.h"

#include "e2e/wine.h"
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

std::string reply_bytes(const std::string& status_line, const std::string& content) {
    return status_line + "\r\nContent-Length: " + std::to_string(content.size()) +
           "\r\nContent-Type: text/html\r\nAccess-Control-Allow-Credentials: true\r\n"
           "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: POST, GET, "
           "OPTIONS\r\nAccess-Control-Allow-Origin: https://www.autologin.example\r\n\r\n" +
           content;
}

std::string ok_reply(const std::string& content) {
    return reply_bytes("HTTP/1.0 200 OK", content);
}

std::string bad_request_reply() {
    return reply_bytes("HTTP/1.0 400 Bad Request", kBadRequestPage);
}

std::string too_many_requests_reply() {
    return reply_bytes("HTTP/1.0 429 Too Many Requests", kTooManyPage);
}

std::string signed_command(const std::string& auth, const std::optional<std::string>& connect,
                           bool disconnect, const std::string& origin, const std::string& host) {
    const std::string time = "1700000000";
    return build_command_request(host, auth, time, sign(auth, time, kSecret), connect, disconnect,
                                 origin);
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

}  // namespace autologin
