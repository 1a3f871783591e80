#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace testing_support {

// An HTTP server on 127.0.0.1 and a free port, listening from construction until destruction.
// Register handlers through server() before sending requests.
class TestServer {
public:
    TestServer() {
        // Clients keep connections open; a short idle limit lets stop() return soon.
        server_.set_keep_alive_timeout(1);
        server_.set_tcp_nodelay(true);  // replies are written in pieces: no 40 ms waits for delayed ACKs
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() {
        server_.stop();
        thread_.join();
    }

    [[nodiscard]] httplib::Server& server() { return server_; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace testing_support
