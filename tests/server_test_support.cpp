#include "server_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "allocation_fault.h"
#include "app/console.h"
#include "config.h"
#include "http/http_connection.h"
#include "tools/client/request.h"

const std::size_t connection_object_size = sizeof(autologin::HttpConnection);

namespace autologin {

ConsoleCapture::ConsoleCapture() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_fd_ = fds[0];
    lines_ = LineReader(read_fd_);
    stream_ = fdopen(fds[1], "w");
    previous_ = redirect_console(stream_);
}

ConsoleCapture::~ConsoleCapture() {
    redirect_console(previous_);
    std::fclose(stream_);
    close(read_fd_);
}

std::optional<std::string> ConsoleCapture::next_line(std::chrono::milliseconds timeout) {
    return lines_.read_line(timeout);
}

std::optional<std::string> line_starting(ConsoleCapture& console, const std::string& prefix) {
    std::optional<std::string> line;
    while ((line = console.next_line()) && line->rfind(prefix, 0) != 0) {
    }
    return line;
}

std::string signed_request(const std::string& auth) {
    return build_command_request("local.autologin.example", auth, "1",
                                 sign(auth, "1", kSigningSecret));
}

int idle_client(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    return fd;
}

}  // namespace autologin
