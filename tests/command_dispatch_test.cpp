#include "command/command_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/signature.h"
#include "config.h"

namespace autologin {
namespace {

using namespace std::string_literals;

// CommandCallback is a plain function pointer, so the stub records into statics.
struct Call {
    std::string auth;
    bool connect;
    bool disconnect;
    std::string connect_value;
};
std::vector<Call> calls;
bool verdict = true;

bool record_call(std::string auth, bool connect, bool disconnect, std::string connectValue) {
    calls.push_back({std::move(auth), connect, disconnect, std::move(connectValue)});
    return verdict;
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
    void SetUp() override {
        calls.clear();
        verdict = true;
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

    static void expect_answer(const Reply& reply, const std::string& content,
                              const std::string& length) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.content, content);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Content-Length", length},
            {"Content-Type", "text/html"},
            {"Access-Control-Allow-Credentials", "true"},
            {"Access-Control-Allow-Headers", "*"},
            {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
            {"Access-Control-Allow-Origin", kWebOrigin},
        };
        ASSERT_EQ(reply.headers.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(reply.headers[i].name, expected[i].first);
            EXPECT_EQ(reply.headers[i].value, expected[i].second);
        }
    }
};

struct ArgumentCase {
    const char* label;
    ParameterMap extra;
    bool connect;
    bool disconnect;
    std::string connect_value;
};

TEST_F(CommandDispatchTest, CallbackArguments) {
    const ArgumentCase cases[] = {
        {"connect", {{"connect", "L"}}, true, false, "L"},
        {"disconnect", {{"disconnect", "1"}}, false, true, ""},
        {"neither", {}, false, false, ""},
        {"empty connect", {{"connect", ""}}, true, false, ""},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        dispatch(signed_parameters("user42", c.extra));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].auth, "user42");
        EXPECT_EQ(calls[0].connect, c.connect);
        EXPECT_EQ(calls[0].disconnect, c.disconnect);
        EXPECT_EQ(calls[0].connect_value, c.connect_value);
    }
}

TEST_F(CommandDispatchTest, AcceptedCommandAnswersOk) {
    const Reply reply = dispatch(signed_parameters("user42", {{"connect", "L"}}));
    expect_answer(reply, "{\"status\":\"OK\"}", "15");
}

TEST_F(CommandDispatchTest, RefusedCommandAnswersFailedWithStatus200) {
    verdict = false;
    const Reply reply = dispatch(signed_parameters("user42", {{"disconnect", "1"}}));
    ASSERT_EQ(calls.size(), 1u);
    expect_answer(reply, "{\"status\":\"Failed\"}", "19");
}

TEST_F(CommandDispatchTest, WrongSignatureIsRefusedWithoutCallingTheParent) {
    ParameterMap flipped = signed_parameters("user42");
    flipped["sig"][0] = flipped["sig"][0] == '0' ? '1' : '0';
    ParameterMap other_auth = signed_parameters("user42");
    other_auth["auth"] = "user43";
    ParameterMap empty_sig = signed_parameters("user42");
    empty_sig["sig"] = "";

    for (const ParameterMap& parameters : {flipped, other_auth, empty_sig}) {
        expect_stock_400(dispatch(parameters));
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(CommandDispatchTest, LineBreaksNulAndCommasInAuthNeverReachTheParent) {
    const ParameterMap cases[] = {
        // With a comma in auth, "a,1,0,b" + connect "c" and "a" + connect "b,1,0,c" would
        // print the same line.
        signed_parameters("a,1,0,b", {{"connect", "c"}}),
        signed_parameters(","),
        signed_parameters("a\rb"),
        signed_parameters("a\nCMD: forged"),
        signed_parameters("a\0b"s),
        signed_parameters("user42", {{"connect", "x\ny"}}),
        signed_parameters("user42", {{"connect", "x\r"}}),
        signed_parameters("user42", {{"connect", "x\0y"s}}),
    };
    for (const ParameterMap& parameters : cases) {
        expect_stock_400(dispatch(parameters));
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(CommandDispatchTest, CommasInTheConnectValueAndOtherValuesPassUnchanged) {
    const Reply reply = dispatch(signed_parameters("a b", {{"connect", "b,1,0,c 2\t3"}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].auth, "a b");
    EXPECT_EQ(calls[0].connect_value, "b,1,0,c 2\t3");
    expect_answer(reply, "{\"status\":\"OK\"}", "15");

    // The disconnect value is never sent to the parent, so it is not screened.
    dispatch(signed_parameters("user42", {{"disconnect", "1\r\n2"}}));
    EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace autologin
