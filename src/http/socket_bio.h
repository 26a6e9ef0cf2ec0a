// OpenSSL's reads and writes on one connection's socket. They go through the I/O library's
// non-blocking send and receive, which never raise SIGPIPE on a reset connection (OpenSSL's
// own socket BIO would on Linux) and behave the same on every platform.
#pragma once

#include <openssl/bio.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

namespace autologin {

class SocketBio {
public:
    // What one step may take from the socket before it must wait its turn. One OpenSSL call
    // goes on reading for as long as records come, so a peer that sends nothing but control
    // records (KeyUpdates, say) would otherwise keep the I/O thread to itself. About one
    // full record, as much as a stream with its own buffer would take per turn.
    static constexpr std::size_t kReadBudget = 17 * 1024;

    explicit SocketBio(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
    SocketBio(const SocketBio&) = delete;
    SocketBio& operator=(const SocketBio&) = delete;

    // A new BIO over this object, owned by the caller (SSL_set_bio passes it on).
    // Throws std::bad_alloc.
    BIO* make_bio();

    // Each step of the stream begins with a fresh budget.
    void begin_step() {
        budget_ = kReadBudget;
        over_budget_ = false;
    }
    // From now on the step reads nothing more, as if its budget were spent.
    void end_reading() { budget_ = 0; }
    // Whether the last read of this step was refused for want of budget, with the socket
    // possibly still holding data: the step must then be retried through the event loop,
    // because a wait for readiness would not see data that is already there.
    bool over_budget() const { return over_budget_; }

private:
    static int write(BIO* bio, const char* data, int size);
    static int read(BIO* bio, char* data, int size);
    static long control(BIO* bio, int command, long, void*);
    static int create(BIO* bio);

    boost::asio::ip::tcp::socket& socket_;
    std::size_t budget_ = 0;
    bool over_budget_ = false;
};

}  // namespace autologin
