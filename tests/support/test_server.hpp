#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/latch.hpp"

namespace testing_support {

// An HTTP server on 127.0.0.1 and a free port, listening from construction until destruction.
// Register handlers through server() before sending requests, or in `configure`, which also sees
// the server before it listens (connection settings).
class TestServer {
public:
    using Configure = std::function<void(httplib::Server&)>;

    // Returns once the accept loop runs: only then does the destructor's stop() reach it.
    explicit TestServer(const Configure& configure = {});
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    // Stops accepting and joins the server's thread, which waits for the requests in flight.
    ~TestServer();

    [[nodiscard]] httplib::Server& server() { return server_; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    Latch listening_{1};
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 whose connections the kernel accepts and nobody serves: a request there is
// sent and then waits for a reply that never comes. Closed on scope exit.
class StalledListener {
public:
    StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    ~StalledListener();

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::intptr_t socket_ = -1;  // a descriptor, or a SOCKET on Windows
    int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago, for a listener the test cannot start on port 0
// (its URL must be known in advance) or for one that nobody listens on.
[[nodiscard]] int FreePort();

}  // namespace testing_support
