#include "support/test_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace testing_support {

TestServer::TestServer(const Configure& configure) {
    // Clients keep connections open; a short idle limit lets stop() return soon.
    server_.set_keep_alive_timeout(1);
    server_.set_tcp_nodelay(true);  // replies are written in pieces: no 40 ms waits for delayed ACKs
    if (configure) configure(server_);
    // The accept loop makes its task queue once it counts as running, so this is the moment from
    // which stop() ends it; connections already queue since the bind.
    server_.new_task_queue = [this, makeQueue = std::move(server_.new_task_queue)] {
        listening_.count_down();
        return makeQueue();
    };
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    listening_.wait();
}

TestServer::~TestServer() {
    server_.stop();
    thread_.join();
}

namespace {

// Binds a new socket to 127.0.0.1 on a free port: the socket and its port, or -1 and 0.
std::pair<int, int> BindLoopback() {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return {-1, 0};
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
    if (socket_ < 0 || ::listen(socket_, 4) != 0) throw std::runtime_error("stalled listener: cannot listen on 127.0.0.1");
}

StalledListener::~StalledListener() { ::close(socket_); }

int FreePort() {
    const auto [sock, port] = BindLoopback();
    if (sock >= 0) ::close(sock);
    return port;
}

}  // namespace testing_support
