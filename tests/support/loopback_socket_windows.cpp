/*
 * The Winsock counterpart for tests that need a listening socket or a free port on 127.0.0.1.
 * winsock2.h comes first because windows.h, if included earlier, can bring in the older winsock.h,
 * whose declarations clash with it.
 */
#include <winsock2.h>

#include <stdexcept>
#include <tuple>
#include <utility>

#include "support/test_server.hpp"

namespace testing_support {

namespace {

// Binds a new socket to 127.0.0.1 on a free port: the socket and its port, or -1 and 0.
std::pair<std::intptr_t, int> BindLoopback() {
    WSADATA data{};
    // Winsock refuses socket calls before a successful WSAStartup; repeated calls are allowed and
    // counted.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {-1, 0};
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return {-1, 0};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(sock);
        return {-1, 0};
    }
    // SOCKET is unsigned, so the signed type is what lets callers test for failure with a negative
    // value.
    return {static_cast<std::intptr_t>(sock), ntohs(address.sin_port)};
}

}  // namespace

StalledListener::StalledListener() {
    std::tie(socket_, port_) = BindLoopback();
    if (socket_ < 0 || ::listen(static_cast<SOCKET>(socket_), 4) != 0) {
        throw std::runtime_error("stalled listener: cannot listen on 127.0.0.1");
    }
}

StalledListener::~StalledListener() { ::closesocket(static_cast<SOCKET>(socket_)); }

// Gives 0 when no socket could be bound.
int FreePort() {
    const auto [sock, port] = BindLoopback();
    if (sock >= 0) ::closesocket(static_cast<SOCKET>(sock));
    return port;
}

}  // namespace testing_support
