#include "oidc/oidc.hpp"

#include <atomic>

#include "oidc/callback_server.hpp"
#include "oidc/discovery.hpp"
#include "oidc/refresh.hpp"
#include "oidc/token_client.hpp"
#include "oidc/verifier.hpp"
#include "zovarez/settings.hpp"

namespace oidc {
namespace {

std::atomic<std::shared_ptr<OIDC>> current;
std::mutex setupMutex;  // one Setup at a time: no two records, no two servers

}  // namespace

Options DefaultOptions() {
    Options options;
    options.issuer = zovarez::settings::kOidcIssuer;
    options.clientID = zovarez::settings::kOidcClientId;
    options.clientSecret = zovarez::settings::kOidcClientSecret;
    options.callbackPort = zovarez::settings::kCallbackPort;
    return options;
}

OIDC::OIDC(shell::Context ctx, Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : [] { return std::chrono::system_clock::now(); }),
      transport_(options_.transport ? options_.transport : Transport(net::Perform)),
      authStyles_(std::make_shared<AuthStyleCache>()) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
}

OIDC::~OIDC() { StopServer(); }

void OIDC::SetContext(shell::Context ctx) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
}

base::Result<void> OIDC::Start() {
    std::lock_guard startLock(startMutex_);
    if (Serving()) return base::Ok();
    const auto ctx = fields_.WithLocked([](const Fields& fields) { return fields.ctx; });

    auto metadata = Discover(options_.issuer, transport_, ctx.StopToken());
    if (!metadata) return tl::unexpected(metadata.error());

    // The server's handler reads the configuration under the record's lock, so binding first and
    // configuring next leaves no window in which a request finds none: requests wait in the
    // backlog until the accept loop starts, after both are stored.
    auto server = CallbackServer::Bind(options_.callbackPort, setupHandlers(ctx), ctx);
    if (!server) return tl::unexpected(server.error());

    auto keys = std::make_shared<RemoteKeySet>(metadata->jwksURI, transport_);
    auto verifier = std::make_shared<const IDTokenVerifier>(options_.issuer, options_.clientID, metadata->algorithms,
                                                            std::move(keys), clock_);
    auto config = std::make_shared<Config>();
    config->clientID = options_.clientID;
    config->clientSecret = options_.clientSecret;
    config->redirectURL = "http://127.0.0.1:" + std::to_string((*server)->Port()) + "/auth/callback";
    config->endpoint = metadata->endpoint;
    config->scopes = {"openid", "profile", "email"};
    auto client = std::make_shared<const TokenClient>(*config, transport_, clock_, authStyles_);
    fields_.WithLocked([&](Fields& fields) {
        fields.verifier = std::move(verifier);
        fields.config = std::move(config);
        fields.tokenClient = std::move(client);
    });
    (*server)->Serve();
    std::lock_guard serverLock(serverMutex_);
    server_ = std::move(*server);
    return base::Ok();
}

void OIDC::StopServer() {
    std::unique_ptr<CallbackServer> server;
    {
        std::lock_guard serverLock(serverMutex_);
        server = std::move(server_);
    }
    if (server) server->Stop();
}

bool OIDC::Serving() const {
    std::lock_guard serverLock(serverMutex_);
    return server_ != nullptr;
}

int OIDC::Port() const {
    std::lock_guard serverLock(serverMutex_);
    return server_ ? server_->Port() : 0;
}

std::shared_ptr<OIDC> Current() { return current.load(std::memory_order_acquire); }

base::Result<void> Setup(const shell::Context& ctx) { return Setup(ctx, DefaultOptions()); }

base::Result<void> Setup(const shell::Context& ctx, Options options) {
    std::lock_guard lock(setupMutex);
    auto record = Current();
    const bool published = record != nullptr;
    if (published) {
        record->SetContext(ctx);
    } else {
        record = std::make_shared<OIDC>(ctx, std::move(options));
    }
    if (auto started = record->Start(); !started) return started;
    // Published only now: the pages send the web view to the callback server as soon as they see
    // the record, so it must already accept connections.
    if (!published) current.store(record, std::memory_order_release);
    return base::Ok();
}

}  // namespace oidc
