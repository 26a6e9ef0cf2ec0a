#include "tools/client/tls_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/credentials.h"
#include "server/tls_context.h"
#include "tools/client/client_context.h"

namespace autologin {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What the server does with the one connection it accepts.
enum class Server { closes, writes_then_closes, stays_silent };

struct Case {
    const char* name;
    Server server;
    bool tls;  // the client tries a handshake before it reads
    bool handshake_passes;
    std::string received;
    bool timed_out;
    // Turned away before TLS: a client may try another server. Not when the server said
    // anything, nor when it merely said nothing in time.
    bool closed_before_tls = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// An empty read must say whether the server ended the connection (a client turned away) or
// said nothing in time (a server that hangs); callers tell the two apart by timed_out().
class TlsConnectionTest : public ::testing::TestWithParam<Case> {};

TEST_P(TlsConnectionTest, AnEmptyReadTellsASilentServerFromAClosedConnection) {
    const Case& c = GetParam();
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The connect completes in the backlog, before the accept.
    TlsConnection client(
        {.port = acceptor.local_endpoint().port(), .step_limit = std::chrono::milliseconds(300)});
    ASSERT_TRUE(client.connected()) << client.error();
    tcp::socket server = acceptor.accept();
    if (c.server == Server::writes_then_closes)
        asio::write(server, asio::buffer(std::string("x")));
    if (c.server != Server::stays_silent)
        server.close();

    if (c.tls) {
        const ClientContext context = make_client_context({});
        EXPECT_EQ(client.handshake(context.get(), "local.autologin.example"), c.handshake_passes);
        EXPECT_EQ(client.timed_out(), c.timed_out) << client.error();
        EXPECT_EQ(client.closed_before_tls(), c.closed_before_tls);
        return;
    }
    EXPECT_EQ(client.receive_all(), c.received);
    EXPECT_EQ(client.timed_out(), c.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TlsConnectionTest,
    ::testing::Values(Case{"Closed", Server::closes, false, false, "", false},
                      Case{"Answered", Server::writes_then_closes, false, false, "x", false},
                      Case{"Silent", Server::stays_silent, false, false, "", true},
                      Case{"HandshakeClosed", Server::closes, true, false, "", false, true},
                      Case{"HandshakeAnswered", Server::writes_then_closes, true, false, "", false},
                      Case{"HandshakeSilent", Server::stays_silent, true, false, "", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A server that resets the connection makes a send fail; it must not end the client's
// process, which (as a command-line client) sets no SIGPIPE action of its own.
TEST(TlsConnectionDeathTest, ASendToAResetConnectionFailsWithoutEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            asio::io_context io;
            tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            TlsConnection client({.port = acceptor.local_endpoint().port()});
            tcp::socket server = acceptor.accept();
            // The server's side of the handshake, then a close that resets the connection.
            std::thread handshake([&server] {
                auto context = make_tls_context();
                configure_tls_context(context, Credentials());
                SSL* ssl = SSL_new(context.native_handle());
                SSL_set_fd(ssl, static_cast<int>(server.native_handle()));
                SSL_accept(ssl);
                server.set_option(asio::socket_base::linger(true, 0));
                server.close();
                SSL_free(ssl);
            });
            const ClientContext context = make_client_context({});
            const bool handshake_done = client.handshake(context.get(), "local.autologin.example");
            handshake.join();
            // The first send after the reset reports it; the ones after meet a closed pipe.
            int failed = 0;
            for (int i = 0; i < 5; ++i) {
                failed += client.send(std::string(1000, 'x')) ? 0 : 1;
            }
            std::exit(handshake_done && failed >= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace autologin
