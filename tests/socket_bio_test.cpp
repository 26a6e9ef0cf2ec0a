// The socket BIO bounds what one step of the TLS stream may read, so that a peer that keeps
// sending cannot keep the I/O thread; a step that stops short says so.
#include "http/socket_bio.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

namespace autologin {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

TEST(SocketBio, AStepReadsNoMoreThanItsBudgetAndSaysWhenItStoppedShort) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    server.non_blocking(true);
    SocketBio socket_bio(server);
    const std::unique_ptr<BIO, BioFree> bio(socket_bio.make_bio());

    const std::string sent(3 * SocketBio::kReadBudget, 'x');
    asio::write(client, asio::buffer(sent));
    std::size_t total = 0;
    char buffer[4096];
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        socket_bio.begin_step();
        std::size_t this_step = 0;
        int got;
        while ((got = BIO_read(bio.get(), buffer, sizeof buffer)) > 0) {
            this_step += static_cast<std::size_t>(got);
        }
        EXPECT_TRUE(BIO_should_retry(bio.get()));
        EXPECT_LE(this_step, SocketBio::kReadBudget);
        EXPECT_GT(this_step, 0u);
        total += this_step;
        // Data may be left: only the spent budget tells the caller not to wait for more.
        EXPECT_EQ(socket_bio.over_budget(), this_step == SocketBio::kReadBudget);
    }
    // A step over an empty socket wants more data and is not over its budget.
    while (total < sent.size()) {
        socket_bio.begin_step();
        int got;
        while ((got = BIO_read(bio.get(), buffer, sizeof buffer)) > 0) {
            total += static_cast<std::size_t>(got);
        }
    }
    socket_bio.begin_step();
    EXPECT_EQ(BIO_read(bio.get(), buffer, sizeof buffer), -1);
    EXPECT_TRUE(BIO_should_retry(bio.get()));
    EXPECT_FALSE(socket_bio.over_budget());
    EXPECT_EQ(total, sent.size());
}

}  // namespace
}  // namespace autologin
