#include "nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tools/client/expected_reply.h"
#include "tools/runner/proc_sampler.h"

namespace autologin::perf {

namespace {

// A string in nginx's configuration syntax.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Our 429 as nginx sends it: the page, its content type and the CORS headers of every reply
// of ours (nginx counts the Content-Length itself).
std::string too_many_requests_location() {
    const std::string& page = expected::kTooManyPage;
    std::string location = "    location / {\n";
    for (const auto& [name, value] : expected::headers(page.size())) {
        if (name == "Content-Type")
            location += "      default_type " + quoted(value) + ";\n";
        else if (name != "Content-Length")
            location += "      add_header " + name + " " + quoted(value) + " always;\n";
    }
    return location + "      return 429 " + quoted(page) + ";\n    }\n";
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

NginxPeer::NginxPeer(const std::string& nginx, const std::string& chain_file,
                     const std::string& key_file, int cpu) {
    char templ[] = "/tmp/autologin-perf-nginx.XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = templ;
    port_ = free_port();
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << "worker_processes 1;\n"
            "daemon off;\n"
            "pid "
         << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log crit;\n"
         << "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off;\n"
            "  keepalive_timeout 0;\n"
            "  server_tokens off;\n"
            "  client_body_temp_path "
         << dir_ << "/body;\n"
         << "  server {\n"
            "    listen 127.0.0.1:"
         << port_ << " ssl;\n"
         << "    ssl_certificate " << chain_file << ";\n"
         << "    ssl_certificate_key " << key_file << ";\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << too_many_requests_location() << "  }\n"
         << "}\n";
    conf.close();
    master_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{nginx, "-p", dir_, "-c", dir_ + "/nginx.conf", "-e",
                                 dir_ + "/error.log"},
        ChildOptions{.cpu = cpu, .capture_stdout = false});
    for (int tries = 0; tries < 500; ++tries) {
        const std::vector<pid_t> workers = proc::child_pids(master_->pid());
        if (!workers.empty() && accepts(port_)) {
            worker_ = workers.front();
            return;
        }
        if (master_->wait_exit(std::chrono::milliseconds(0)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("nginx did not start (see " + dir_ + "/error.log)");
}

NginxPeer::~NginxPeer() {
    if (master_) {
        master_->signal(SIGTERM);
        master_->wait_exit(std::chrono::seconds(5));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace autologin::perf
