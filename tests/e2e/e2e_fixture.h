// The fixture of the end-to-end tests and the exact texts they expect.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/running_program.h"
#include "tools/client/expected_reply.h"
#include "tools/client/tls_client.h"
#include "tools/client/tls_connection.h"
#include "tools/runner/child_process.h"
#include "tools/runner/output_lines.h"

namespace autologin {

inline const std::string kHost = kClientHost;
inline const std::string kWebSite = "https://www.autologin.example";
inline const std::string kSecret = "sobYexpXtpuguJLR0UH7R?";

using lines::kAnswerSent;
using lines::kConnected;
using lines::kDisconnected;

using expected::bad_request_reply;
using expected::kBadRequestPage;
using expected::kFailedJson;
using expected::kOkJson;
using expected::kTooManyPage;
using expected::ok_reply;
using expected::reply_bytes;
using expected::too_many_requests_reply;

// A connection from `source` to the program under test, each step bounded like its lines.
ConnectionOptions connection_to(int port, const std::string& source = "127.0.0.1");
// The handshake a browser does: the development root CA, the server's name.
bool verified_handshake(TlsConnection& connection);

// What a client shows of the exchange, and how it exits (0 when it has no exit code).
struct ClientOutcome {
    std::string output;
    std::optional<int> exit_code;
};

// Everything a child prints, its lines joined again by "\n", and its exit code.
ClientOutcome outcome_of(ChildProcess& child);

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
    // `count` clients that have completed the handshake and now sit idle, each admitted with
    // its "connected" line.
    std::vector<std::unique_ptr<TlsConnection>> idle_clients(int count);

    std::optional<RunningProgram> program_;
};

}  // namespace autologin
