// Requests the program refuses on its own: the page gets a stock page, the parent hears
// nothing.
#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "tools/client/tls_connection.h"

namespace autologin {
namespace {

struct RefusalCase {
    std::string name;
    std::string request;
    bool answer_logged = true;  // a request that does not parse is answered, not logged
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusalTest : public ProgramTest, public ::testing::WithParamInterface<RefusalCase> {};

// The exact line sequence also shows that no CMD line was printed.
TEST_P(RefusalTest, StockBadRequestAndNothingForTheParent) {
    EXPECT_EQ(exchange(GetParam().request), bad_request_reply());
    if (GetParam().answer_logged) {
        program().expect_lines({connected_line(), kAnswerSent + kBadRequestPage, kDisconnected});
    } else {
        program().expect_lines({connected_line(), kDisconnected});
    }
}

std::string wrong_signature() {
    const std::string sig = sign("alice-token", "1700000001", kSecret);
    return build_command_request(kHost, "alice-token", "1700000000", sig, "server-7");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    ::testing::Values(
        RefusalCase{"WrongSignature", wrong_signature()},
        RefusalCase{"WrongHost",
                    signed_command("alice-token", "server-7", false, "", "www.autologin.example")},
        RefusalCase{"ForeignOrigin",
                    signed_command("alice-token", "server-7", false, "https://evil.example")},
        RefusalCase{"OriginExtendingTheWebSite",
                    signed_command("alice-token", "server-7", false, kWebSite + ".evil.example")},
        // Correctly signed, so only the line-break check stands between the value and a
        // forged command line for the parent.
        RefusalCase{"LineFeedInAuth", signed_command("a\nCMD: x,0,1,", std::nullopt, false)},
        RefusalCase{"CarriageReturnInConnect",
                    signed_command("alice-token", "v\rCMD: x,0,1,", false)},
        // The parent reads auth up to the first comma of the line.
        RefusalCase{"CommaInAuth", signed_command("a,1,0,b", "c", false)},
        // Without a Content-Length the parser refuses it.
        RefusalCase{"Unparsable", "POST / HTTP/1.1\r\nHost: " + kHost + "\r\n\r\n", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProgramTest, FourthRequestWithinOneSecondIsRefused) {
    // Handshakes first, so the four requests can follow each other within a few ms.
    std::vector<std::unique_ptr<TlsConnection>> clients = idle_clients(4);
    ASSERT_FALSE(HasFailure());

    // Well formed but wrongly signed: counted by the limiter, never shown to the parent.
    const std::string request = wrong_signature();
    const auto start = std::chrono::steady_clock::now();
    for (auto& client : clients) {
        EXPECT_TRUE(client->send(request));
    }
    std::vector<std::string> replies;
    for (auto& client : clients) {
        replies.push_back(client->receive_all());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The server may take the four in any order; its fourth answer is the refusal.
    std::vector<std::string> answers;
    int disconnects = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string line = program().next_line();
        if (line == kDisconnected) {
            ++disconnects;
        } else {
            answers.push_back(line);
        }
    }
    EXPECT_EQ(disconnects, 4);
    if (elapsed >= std::chrono::milliseconds(1000)) {
        GTEST_SKIP() << "the four requests took "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                     << " ms, so the limiter's window may have moved on";
    }
    const std::string refused = kAnswerSent + kTooManyPage;
    const std::string bad = kAnswerSent + kBadRequestPage;
    EXPECT_EQ(answers, (std::vector<std::string>{bad, bad, bad, refused}));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), bad_request_reply()), 3);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), too_many_requests_reply()), 1);
}

}  // namespace
}  // namespace autologin
