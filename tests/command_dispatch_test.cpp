#include "command/command_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/signature.h"
#include "config.h"
#include "tools/client/expected_reply.h"

namespace autologin {
namespace {

using namespace std::string_literals;

struct Call {
    std::string auth;
    bool connect;
    bool disconnect;
    std::string connect_value;

    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << "{" << call.auth << ", " << call.connect << ", " << call.disconnect << ", "
         << call.connect_value << "}";
}

ParameterMap signed_parameters(const std::string& auth, ParameterMap extra = {}) {
    const std::string time = "1700000000";
    extra["auth"] = auth;
    extra["time"] = time;
    extra["sig"] = sha1_hex(auth + time + kSigningSecret);
    return extra;
}

class CommandDispatchTest : public ::testing::Test {
protected:
    // CommandCallback is a plain function pointer, so the stub finds the running test
    // through this; each test has calls and a verdict of its own.
    static inline CommandDispatchTest* current_ = nullptr;
    void SetUp() override { current_ = this; }
    void TearDown() override { current_ = nullptr; }

    static bool record_call(std::string auth, bool connect, bool disconnect,
                            std::string connect_value) {
        current_->calls_.push_back(
            {std::move(auth), connect, disconnect, std::move(connect_value)});
        return current_->verdict_;
    }

    // Dispatches starting from the stock 200 the request handler leaves behind.
    Reply dispatch(const ParameterMap& parameters) {
        Reply reply = Reply::stock_reply(200);
        dispatch_command(&record_call, parameters, reply);
        return reply;
    }

    static void expect_stock_400(const Reply& reply) {
        const Reply stock = Reply::stock_reply(400);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.content, stock.content);
        ASSERT_EQ(reply.headers.size(), stock.headers.size());
        for (std::size_t i = 0; i < stock.headers.size(); ++i) {
            EXPECT_EQ(reply.headers[i].name, stock.headers[i].name);
            EXPECT_EQ(reply.headers[i].value, stock.headers[i].value);
        }
    }

    // The JSON answer with the six standard headers, byte for byte as the page reads them.
    static void expect_answer(const Reply& reply, bool accepted) {
        const std::string& content = accepted ? expected::kOkJson : expected::kFailedJson;
        EXPECT_EQ(reply.status, 200);  // a refusal too
        EXPECT_EQ(reply.content, content);
        const auto headers = expected::headers(content.size());
        ASSERT_EQ(reply.headers.size(), headers.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            EXPECT_EQ(reply.headers[i].name, headers[i].first);
            EXPECT_EQ(reply.headers[i].value, headers[i].second);
        }
    }

    std::vector<Call> calls_;
    bool verdict_ = true;
};

// A verified command reaches the parent once, as these arguments, and its verdict
// becomes the page's answer.
TEST_F(CommandDispatchTest, VerifiedCommandsReachTheParentAndGetItsVerdict) {
    struct Case {
        const char* label;
        std::string auth;
        ParameterMap extra;
        bool verdict;
        Call call;
    };
    const Case cases[] = {
        {"connect", "user42", {{"connect", "L"}}, true, {"user42", true, false, "L"}},
        {"disconnect refused", "user42", {{"disconnect", "1"}}, false, {"user42", false, true, ""}},
        {"neither", "user42", {}, true, {"user42", false, false, ""}},
        {"empty connect", "user42", {{"connect", ""}}, true, {"user42", true, false, ""}},
        // Only auth is screened for commas; the connect value is last and may hold any.
        {"commas in connect",
         "a b",
         {{"connect", "b,1,0,c 2\t3"}},
         true,
         {"a b", true, false, "b,1,0,c 2\t3"}},
        // The disconnect value is never sent to the parent, so it is not screened.
        {"line break in disconnect",
         "user42",
         {{"disconnect", "1\r\n2"}},
         true,
         {"user42", false, true, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls_.clear();
        verdict_ = c.verdict;
        const Reply reply = dispatch(signed_parameters(c.auth, c.extra));
        EXPECT_EQ(calls_, std::vector<Call>{c.call});
        expect_answer(reply, c.verdict);
    }
}

// Refused with the stock 400 before the parent hears of it.
TEST_F(CommandDispatchTest, UnverifiedOrUnsafeCommandsNeverReachTheParent) {
    ParameterMap flipped = signed_parameters("user42");
    flipped["sig"][0] = flipped["sig"][0] == '0' ? '1' : '0';
    ParameterMap other_auth = signed_parameters("user42");
    other_auth["auth"] = "user43";
    ParameterMap empty_sig = signed_parameters("user42");
    empty_sig["sig"] = "";

    const std::pair<const char*, ParameterMap> cases[] = {
        {"flipped signature", flipped},
        {"signature of another auth", other_auth},
        {"empty signature", empty_sig},
        // With a comma in auth, "a,1,0,b" + connect "c" and "a" + connect "b,1,0,c" would
        // print the same line.
        {"comma in auth", signed_parameters("a,1,0,b", {{"connect", "c"}})},
        {"auth a comma", signed_parameters(",")},
        {"CR in auth", signed_parameters("a\rb")},
        {"LF in auth", signed_parameters("a\nCMD: forged")},
        {"NUL in auth", signed_parameters("a\0b"s)},
        {"LF in connect", signed_parameters("user42", {{"connect", "x\ny"}})},
        {"CR in connect", signed_parameters("user42", {{"connect", "x\r"}})},
        {"NUL in connect", signed_parameters("user42", {{"connect", "x\0y"s}})},
    };
    for (const auto& [label, parameters] : cases) {
        SCOPED_TRACE(label);
        expect_stock_400(dispatch(parameters));
        EXPECT_TRUE(calls_.empty());
    }
}

}  // namespace
}  // namespace autologin
