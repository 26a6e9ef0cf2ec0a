// The fixture of the end-to-end tests and the exact texts they expect.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "e2e/running_program.h"
#include "tools/tls_client.h"

namespace autologin {

inline const std::string kHost = "local.autologin.example";
inline const std::string kWebSite = "https://www.autologin.example";
inline const std::string kSecret = "sobYexpXtpuguJLR0UH7R?";

inline const std::string kConnected = "LOG: Client connected to local web server on port ";
inline const std::string kDisconnected = "LOG: Client disconnected from the local web server";
inline const std::string kAnswerSent = "LOG: Answer sent: ";

inline const std::string kOk = "{\"status\":\"OK\"}";
inline const std::string kFailed = "{\"status\":\"Failed\"}";
inline const std::string kBadRequestPage =
    "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
inline const std::string kTooManyPage =
    "<html><head><title>Too Many Requests</title></head><body><h1>429 Too Many "
    "Requests</h1></body></html>";

// The whole reply as it goes on the wire: status line, the six headers, the content.
std::string reply_bytes(const std::string& status_line, const std::string& content);
std::string ok_reply(const std::string& content);  // 200 with a JSON answer
std::string bad_request_reply();
std::string too_many_requests_reply();

// A command request with a correct signature over `auth` and `time`.
std::string signed_command(const std::string& auth, const std::optional<std::string>& connect,
                           bool disconnect, const std::string& origin = "",
                           const std::string& host = kHost);

// Starts the program before each test and, unless the test stopped it, ends it with
// "exit" afterwards, checking that its stopped line comes next and that it exits with 0.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RunningProgram& program() { return *program_; }
    std::string connected_line() const { return kConnected + std::to_string(program_->port()); }

    // One request, one reply, over a verified TLS connection; "" (and a failure) when the
    // exchange throws.
    std::string exchange(const std::string& request);
    // The same on another thread, for replies that wait on the parent's verdict.
    std::future<std::string> exchange_async(const std::string& request);

    std::optional<RunningProgram> program_;
};

}  // namespace autologin
