#include "http/socket_bio.h"

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <new>

namespace autologin {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

SocketBio& owner(BIO* bio) {
    return *static_cast<SocketBio*>(BIO_get_data(bio));
}

}  // namespace

BIO* SocketBio::make_bio() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        if (m == nullptr || BIO_meth_set_write(m, &SocketBio::write) != 1 ||
            BIO_meth_set_read(m, &SocketBio::read) != 1 ||
            BIO_meth_set_ctrl(m, &SocketBio::control) != 1 ||
            BIO_meth_set_create(m, &SocketBio::create) != 1) {
            BIO_meth_free(m);
            throw std::bad_alloc();
        }
        return m;
    }();
    BIO* bio = BIO_new(method);
    if (bio == nullptr)
        throw std::bad_alloc();
    BIO_set_data(bio, this);
    return bio;
}

int SocketBio::write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    error_code error;
    const std::size_t sent =
        owner(bio).socket_.send(asio::buffer(data, static_cast<std::size_t>(size)), 0, error);
    if (error == asio::error::would_block) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return error ? -1 : static_cast<int>(sent);
}

int SocketBio::read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    SocketBio& self = owner(bio);
    self.over_budget_ = self.budget_ == 0;
    if (self.over_budget_) {
        BIO_set_retry_read(bio);
        return -1;
    }
    error_code error;
    const std::size_t received = self.socket_.receive(
        asio::buffer(data, std::min(static_cast<std::size_t>(size), self.budget_)), 0, error);
    if (error == asio::error::would_block) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (error == asio::error::eof)
        return 0;
    if (error)
        return -1;
    self.budget_ -= received;
    return static_cast<int>(received);
}

long SocketBio::control(BIO*, int command, long, void*) {
    // Every write goes straight to the socket, so a flush has nothing left to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketBio::create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

}  // namespace autologin
