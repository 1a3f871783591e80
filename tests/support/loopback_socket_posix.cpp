#include "support/test_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace testing_support {

namespace {

// Binds a new socket to 127.0.0.1 on a free port: the socket and its port, or -1 and 0.
std::pair<int, int> BindLoopback() {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return {-1, 0};
    // The port stays zero, which makes bind choose a free one; getsockname then reads the choice
    // back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(sock);
        return {-1, 0};
    }
    return {sock, ntohs(address.sin_port)};
}

}  // namespace

StalledListener::StalledListener() {
    std::tie(socket_, port_) = BindLoopback();
    // The system completes connections into the backlog by itself, so a client can connect without
    // an accept.
    if (socket_ < 0 || ::listen(static_cast<int>(socket_), 4) != 0) throw std::runtime_error("stalled listener: cannot listen on 127.0.0.1");
}

StalledListener::~StalledListener() { ::close(static_cast<int>(socket_)); }

int FreePort() {
    const auto [sock, port] = BindLoopback();
    // Closed before the number is returned: the port is free then, but not reserved.
    if (sock >= 0) ::close(sock);
    return port;
}

}  // namespace testing_support
