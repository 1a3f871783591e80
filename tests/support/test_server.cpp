#include "support/test_server.hpp"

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

}  // namespace testing_support
