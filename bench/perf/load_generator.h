// Closed-loop TLS connection load: `concurrency` clients, each in turn connecting, doing a
// full handshake, sending one request, reading the whole reply and closing.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace autologin::perf {

struct LoadWindow {
    std::uint64_t completed = 0;  // replies read in full
    std::uint64_t status_429 = 0;
    std::uint64_t status_200 = 0;
    std::uint64_t errors = 0;  // failed connects, handshakes, short or unparsable replies
    double seconds = 0;
    double client_cpu_seconds = 0;  // this thread's CPU over the window
};

class LoadGenerator {
public:
    // `ctx` from make_client_context without resumption, so each connection costs the server
    // a full handshake.
    LoadGenerator(SSL_CTX* ctx, int port, std::string request, int concurrency);
    ~LoadGenerator();
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    // Loads for `warmup`, calls `on_start`, loads for `measure`, calls `on_end`, and returns
    // what completed in between. Throws when nothing at all gets through.
    LoadWindow run(std::chrono::milliseconds warmup, std::chrono::milliseconds measure,
                   const std::function<void()>& on_start, const std::function<void()>& on_end);
    // Loads until `count` connections have completed (for profiling runs).
    LoadWindow run_count(std::uint64_t count);

private:
    enum class State { connecting, handshaking, writing, reading };
    struct Slot {
        int fd = -1;
        SSL* ssl = nullptr;
        State state = State::connecting;
        std::string reply;
    };

    void open(Slot& slot);
    void close(Slot& slot);
    void advance(Slot& slot);
    void wait_for(Slot& slot, int ssl_result);
    void watch(Slot& slot, std::uint32_t events);
    void finish(Slot& slot, bool ok);
    void loop_until(const std::function<bool()>& done);

    SSL_CTX* ctx_;
    int port_;
    std::string request_;
    int epoll_fd_;
    std::vector<Slot> slots_;
    LoadWindow counts_;
    std::uint64_t consecutive_errors_ = 0;
};

}  // namespace autologin::perf
