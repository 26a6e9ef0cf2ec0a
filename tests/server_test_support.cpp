#include "server_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "allocation_fault.h"
#include "config.h"
#include "http/http_connection.h"
#include "tools/client/request.h"

const std::size_t connection_object_size = sizeof(autologin::HttpConnection);

namespace autologin {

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
