#include "load_generator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tools/client/client_context.h"
#include "tools/client/http_reply.h"
#include "tools/client/request.h"

namespace autologin::perf {

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

LoadGenerator::LoadGenerator(SSL_CTX* ctx, int port, std::string request, int concurrency)
    : ctx_(ctx),
      port_(port),
      request_(std::move(request)),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      slots_(static_cast<std::size_t>(concurrency)) {}

LoadGenerator::~LoadGenerator() {
    for (Slot& slot : slots_) {
        close(slot);
    }
    ::close(epoll_fd_);
}

void LoadGenerator::open(Slot& slot) {
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(slot.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    slot.state = State::connecting;
    slot.reply.clear();
    const int result = ::connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.ptr = &slot;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, slot.fd, &event);
    if (result != 0 && errno != EINPROGRESS)
        finish(slot, false);
}

void LoadGenerator::close(Slot& slot) {
    if (slot.ssl != nullptr)
        SSL_free(slot.ssl);
    slot.ssl = nullptr;
    if (slot.fd >= 0)
        ::close(slot.fd);  // also leaves the epoll set
    slot.fd = -1;
}

void LoadGenerator::watch(Slot& slot, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &slot;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, slot.fd, &event);
}

void LoadGenerator::wait_for(Slot& slot, int ssl_result) {
    switch (SSL_get_error(slot.ssl, ssl_result)) {
        case SSL_ERROR_WANT_READ:
            watch(slot, EPOLLIN);
            return;
        case SSL_ERROR_WANT_WRITE:
            watch(slot, EPOLLOUT);
            return;
        case SSL_ERROR_ZERO_RETURN:
            // The server ended the connection: whatever arrived is the reply.
            finish(slot, complete_reply_length(slot.reply) > 0);
            return;
        default:
            ERR_clear_error();
            finish(slot, false);
            return;
    }
}

void LoadGenerator::advance(Slot& slot) {
    if (slot.state == State::connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            finish(slot, false);
            return;
        }
        slot.ssl = SSL_new(ctx_);
        SSL_set_fd(slot.ssl, slot.fd);
        name_server(slot.ssl, kClientHost);
        SSL_set_connect_state(slot.ssl);
        slot.state = State::handshaking;
    }
    if (slot.state == State::handshaking) {
        const int result = SSL_do_handshake(slot.ssl);
        if (result != 1) {
            wait_for(slot, result);
            return;
        }
        slot.state = State::writing;
    }
    if (slot.state == State::writing) {
        const int result = SSL_write(slot.ssl, request_.data(), static_cast<int>(request_.size()));
        if (result <= 0) {
            wait_for(slot, result);
            return;
        }
        slot.state = State::reading;
    }
    char chunk[4096];
    for (;;) {
        const int n = SSL_read(slot.ssl, chunk, sizeof chunk);
        if (n <= 0) {
            wait_for(slot, n);
            return;
        }
        slot.reply.append(chunk, static_cast<std::size_t>(n));
        if (complete_reply_length(slot.reply) > 0) {
            finish(slot, true);
            return;
        }
    }
}

void LoadGenerator::finish(Slot& slot, bool ok) {
    if (ok) {
        ++counts_.completed;
        const int status = reply_status(slot.reply);
        counts_.status_429 += status == 429 ? 1 : 0;
        counts_.status_200 += status == 200 ? 1 : 0;
        consecutive_errors_ = 0;
    } else {
        ++counts_.errors;
        if (++consecutive_errors_ > 1000)
            throw std::runtime_error("no connection to port " + std::to_string(port_) +
                                     " gets through");
    }
    close(slot);
    open(slot);
}

void LoadGenerator::loop_until(const std::function<bool()>& done) {
    epoll_event events[64];
    while (!done()) {
        const int n = epoll_wait(epoll_fd_, events, 64, 5);
        for (int i = 0; i < n; ++i) {
            advance(*static_cast<Slot*>(events[i].data.ptr));
        }
    }
}

LoadWindow LoadGenerator::run(std::chrono::milliseconds warmup, std::chrono::milliseconds measure,
                              const std::function<void()>& on_start,
                              const std::function<void()>& on_end) {
    for (Slot& slot : slots_) {
        open(slot);
    }
    const auto warm_end = Clock::now() + warmup;
    loop_until([&] { return Clock::now() >= warm_end; });

    on_start();
    counts_ = {};
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    const auto end = start + measure;
    loop_until([&] { return Clock::now() >= end; });
    const auto stop = Clock::now();
    on_end();

    LoadWindow window = counts_;
    window.seconds = std::chrono::duration<double>(stop - start).count();
    window.client_cpu_seconds = thread_cpu_seconds() - cpu_start;
    for (Slot& slot : slots_) {
        close(slot);
    }
    return window;
}

LoadWindow LoadGenerator::run_count(std::uint64_t count) {
    counts_ = {};
    for (Slot& slot : slots_) {
        open(slot);
    }
    const auto start = Clock::now();
    loop_until([&] { return counts_.completed >= count; });
    LoadWindow window = counts_;
    window.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Slot& slot : slots_) {
        close(slot);
    }
    return window;
}

}  // namespace autologin::perf
