#include "oidc/callback_server.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/ascii.hpp"
#include "platform/socket_options.hpp"

namespace oidc {
namespace {

constexpr const char* kIPv4Loopback = "127.0.0.1";
constexpr const char* kIPv6Loopback = "::1";
constexpr std::size_t kMaxBodyBytes = 64u << 10;
constexpr const char* kEveryPath = R"([\s\S]*)";  // also paths with a decoded line feed

// One listening socket and the task that accepts on it.
struct Listener {
    httplib::Server server;
    std::jthread task;
    std::atomic<bool> done{false};

    void Run() {
        task = std::jthread([this] {
            server.listen_after_bind();
            done.store(true);
        });
    }

    void Stop() {
        if (!task.joinable()) return;
        // stop() only works once the accept loop runs; until then wait for it (or for its end).
        while (!done.load()) {
            if (server.is_running()) {
                server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        task.join();
    }
};

void serve(const CallbackHandler& handler, int port, const httplib::Request& in, httplib::Response& out) {
    out.set_header("Cache-Control", "no-store");
    // A page of another site whose name resolves to loopback (DNS rebinding) sends its own name.
    if (!LoopbackHost(in.get_header_value("Host"), port)) {
        out.status = 403;
        out.set_content("Forbidden\n", "text/plain; charset=utf-8");
        return;
    }
    CallbackRequest request;
    request.method = in.method;
    request.path = in.path;
    for (const auto& [key, value] : in.params) request.query.emplace_back(key, value);
    const CallbackReply reply = handler(request);
    out.status = reply.status;
    if (!reply.location.empty()) out.set_header("Location", reply.location);
    if (!reply.contentType.empty()) out.set_content(reply.body, reply.contentType.c_str());
}

// Every path and method reaches the handler; it tells "/auth/callback" from the rest.
void route(httplib::Server& server, const CallbackHandler& handler, int port) {
    const auto every = [handler, port](const httplib::Request& in, httplib::Response& out) {
        serve(handler, port, in, out);
    };
    server.Get(kEveryPath, every);
    server.Post(kEveryPath, every);
    server.Put(kEveryPath, every);
    server.Patch(kEveryPath, every);
    server.Delete(kEveryPath, every);
    server.Options(kEveryPath, every);
}

void configure(httplib::Server& server) {
    server.set_payload_max_length(kMaxBodyBytes);
    // A sign-in is a handful of requests; closing after each lets Stop end without waiting for
    // idle connections to time out.
    server.set_keep_alive_max_count(1);
    // The library's default adds SO_REUSEPORT, which would let another process share the port and
    // receive some of the callbacks.
    server.set_socket_options([](socket_t sock) { platform::ListenAlone(static_cast<std::uintptr_t>(sock)); });
}

}  // namespace

bool LoopbackHost(std::string_view host, int port) {
    std::string suffix(1, ':');  // not ":" + to_string: GCC 12 at -O3 warns falsely (-Wrestrict) on that
    suffix += std::to_string(port);
    if (!host.ends_with(suffix)) return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == kIPv4Loopback || name == "[::1]" || base::EqualFoldASCII(name, "localhost");
}

struct CallbackServer::Impl {
    int port = 0;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::once_flag stopped;
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() { Stop(); }

int CallbackServer::Port() const { return impl_->port; }

void CallbackServer::Stop() {
    std::call_once(impl_->stopped, [this] {
        for (auto& listener : impl_->listeners) listener->Stop();
    });
}

void CallbackServer::Serve() {
    for (auto& listener : impl_->listeners) {
        if (!listener->task.joinable()) listener->Run();
    }
}

base::Result<std::unique_ptr<CallbackServer>> CallbackServer::Bind(int port, CallbackHandler handler,
                                                                   shell::Context ctx) {
    auto impl = std::make_unique<Impl>();
    auto v4 = std::make_unique<Listener>();
    configure(v4->server);
    if (port == 0) {
        port = v4->server.bind_to_any_port(kIPv4Loopback);
        if (port < 0) return base::Fail(std::string("callback server: cannot listen on ") + kIPv4Loopback);
    } else if (platform::ClearLastSocketError(); !v4->server.bind_to_port(kIPv4Loopback, port)) {
        // Another copy of this program would have handed over to the first at start: whoever holds
        // the port is something else, and the user has to know which port to free.
        if (platform::LastBindFoundPortTaken()) {
            return base::Fail(shell::Format("callback server: cannot listen on %s:%d: the port is taken by another program",
                                            kIPv4Loopback, port));
        }
        return base::Fail(shell::Format("callback server: cannot listen on %s:%d", kIPv4Loopback, port));
    }
    impl->port = port;
    route(v4->server, handler, port);
    impl->listeners.push_back(std::move(v4));

    // The pages reach the server as "localhost", which may resolve to ::1 first.
    auto v6 = std::make_unique<Listener>();
    configure(v6->server);
    route(v6->server, handler, port);
    if (v6->server.bind_to_port(kIPv6Loopback, port)) {
        impl->listeners.push_back(std::move(v6));
    } else {
        ctx.Warningf("callback server: cannot listen on [%s]:%d", kIPv6Loopback, port);
    }
    return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

}  // namespace oidc
