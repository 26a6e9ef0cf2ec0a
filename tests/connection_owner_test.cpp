// Who owns the client's end of a connection: the verdict drawn from what Windows tells, and
// the kernel look-up on this machine, with a client of our own and one of another user.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <ostream>

#include "server/connection_owner.h"
#include "server/owner_evidence.h"

namespace autologin {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct EvidenceCase {
    const char* name;
    OwnerEvidence evidence;
    Owner expected;
};

void PrintTo(const EvidenceCase& c, std::ostream* out) {
    *out << c.name;
}

class JudgeTest : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(JudgeTest, RefusesOnlyOnEvidence) {
    EXPECT_EQ(judge(GetParam().evidence), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, JudgeTest,
    ::testing::Values(
        EvidenceCase{"NoRow", {}, Owner::unknown},
        // The emulator's table names no owner, even for our own sockets.
        EvidenceCase{"RowWithoutOwner", {.row_found = true}, Owner::unknown},
        EvidenceCase{"OurAccount",
                     {.row_found = true, .pid = 40, .opened = true, .same_account = true},
                     Owner::same_user},
        EvidenceCase{
            "AnotherAccount", {.row_found = true, .pid = 40, .opened = true}, Owner::another_user},
        EvidenceCase{"ProcessRefusesUs",
                     {.row_found = true, .pid = 40, .access_denied = true},
                     Owner::another_user},
        // Ended between the table and the query: no evidence.
        EvidenceCase{"ProcessGone", {.row_found = true, .pid = 40}, Owner::unknown},
        // A table without a row proves nothing, whatever else is set.
        EvidenceCase{"NoRowDespiteDenial", {.pid = 40, .access_denied = true}, Owner::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__

// Only this test binary uses it, within the range kept for it.
constexpr unsigned short kPort = 24500;
constexpr uid_t kOtherUid = 65534;

class KernelLookupTest : public ::testing::Test {
protected:
    KernelLookupTest()
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), kPort)) {}

    static Owner owner_of(const tcp::socket& accepted) {
        return ConnectionOwner::of(accepted.remote_endpoint(), accepted);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
};

TEST_F(KernelLookupTest, ClientOfOurOwnIsOurs) {
    tcp::socket client(io_);
    client.connect(acceptor_.local_endpoint());
    const tcp::socket accepted = acceptor_.accept();
    EXPECT_EQ(owner_of(accepted), Owner::same_user);
    // The server's own end is not taken for the client's.
    EXPECT_EQ(ConnectionOwner::of(accepted.local_endpoint(),
                                  tcp::endpoint(accepted.remote_endpoint().address(), 1)),
              Owner::unknown);
}

TEST_F(KernelLookupTest, ClientOfAnotherUserIsNotOurs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as uid " << kOtherUid;
    }
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the child of a test process. The socket is made
        // after the switch, so it belongs to the other user.
        ::close(ready[0]);
        ::close(release[1]);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(kPort);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool switched = ::setresgid(kOtherUid, kOtherUid, kOtherUid) == 0 &&
                              ::setresuid(kOtherUid, kOtherUid, kOtherUid) == 0;
        const int fd = switched ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        const char connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
        [[maybe_unused]] auto done = ::write(ready[1], &connected, 1);
        char byte;
        done = ::read(release[0], &byte, 1);  // the client lives until the parent has looked
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char connected = 0;
    EXPECT_EQ(::read(ready[0], &connected, 1), 1);
    if (connected == 1) {
        const tcp::socket accepted = acceptor_.accept();
        EXPECT_EQ(owner_of(accepted), Owner::another_user);
    } else {
        ADD_FAILURE() << "the client of uid " << kOtherUid << " did not connect";
    }
    ::close(ready[0]);
    ::close(release[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST_F(KernelLookupTest, NoSuchConnectionHasNoOwner) {
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), kPort);
    EXPECT_EQ(ConnectionOwner::of(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 1), server),
              Owner::unknown);
    const tcp::socket gone(io_);  // never connected
    EXPECT_EQ(ConnectionOwner::of(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 1), gone),
              Owner::unknown);
}

#endif

}  // namespace
}  // namespace autologin
