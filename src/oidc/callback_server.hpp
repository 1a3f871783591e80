#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "oidc/handlers.hpp"
#include "shell/shell.hpp"

namespace oidc {

// The local HTTP server that the sign-in runs through: 127.0.0.1 and, where the system has it,
// ::1, on one port. Each request is served on a worker task of its own.
// A Host header that names the server itself: 127.0.0.1, localhost or [::1], with its port.
[[nodiscard]] bool LoopbackHost(std::string_view host, int port);

class CallbackServer {
public:
    // Binds both addresses (port 0: a free one). From then on the system accepts connections;
    // their requests wait until Serve. Failing to open the IPv4 port is an error.
    [[nodiscard]] static base::Result<std::unique_ptr<CallbackServer>> Bind(int port, CallbackHandler handler,
                                                                            shell::Context ctx);
    // Starts the accept loops: requests reach the handler.
    void Serve();
    ~CallbackServer();
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;

    [[nodiscard]] int Port() const;
    // Stops accepting, lets running requests finish, joins the server's tasks. Idempotent.
    void Stop();

private:
    struct Impl;
    explicit CallbackServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace oidc
