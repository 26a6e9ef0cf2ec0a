// The peer server: nginx with one worker on a given CPU, our certificate and key, no
// keep-alive, answering every request with our 429 page and our six headers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tools/runner/child_process.h"

namespace autologin::perf {

class NginxPeer {
public:
    NginxPeer(const std::string& nginx, const std::string& chain_file, const std::string& key_file,
              int cpu);
    ~NginxPeer();  // stops nginx and removes its directory
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    int port() const { return port_; }
    pid_t worker_pid() const { return worker_; }

private:
    std::string dir_;
    int port_ = 0;
    pid_t worker_ = -1;
    std::unique_ptr<ChildProcess> master_;
};

}  // namespace autologin::perf
