#include "oidc/oidc.hpp"

#include <string_view>

#include "oidc/callback_server.hpp"
#include "oidc/discovery.hpp"
#include "oidc/encoding.hpp"
#include "oidc/request.hpp"
#include "oidc/secrets.hpp"
#include "oidc/token_client.hpp"
#include "oidc/token_source.hpp"
#include "oidc/verifier.hpp"
#include "zovarez/settings.hpp"

namespace oidc {
namespace {

CallbackReply plain(int status, std::string message) {
    return {status, {}, std::move(message) + "\n", "text/plain; charset=utf-8"};
}

CallbackReply redirect(std::string location) { return {302, std::move(location), {}, {}}; }

// Reads one text claim. Absent and null give "", another type is an error.
base::Result<std::string> textClaim(const nlohmann::json& claims, const char* name) {
    if (!claims.is_object()) return std::string();
    const auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
        return base::Fail(std::string("cannot unmarshal ") + it->type_name() + " into the string claim \"" + name + "\"");
    }
    return it->get<std::string>();
}

}  // namespace

Options DefaultOptions() {
    Options options;
    options.issuer = zovarez::settings::kOidcIssuer;
    options.clientID = zovarez::settings::kOidcClientId;
    options.clientSecret = zovarez::settings::kOidcClientSecret;
    options.callbackPort = zovarez::settings::kCallbackPort;
    return options;
}

// --- Life: start-up and the callback server ---

OIDC::OIDC(Options options) : OIDC(shell::Context{}, std::move(options)) {}

OIDC::OIDC(shell::Context ctx, Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : [] { return std::chrono::system_clock::now(); }),
      transport_(options_.transport ? options_.transport : Transport(net::Perform)),
      authStyles_(std::make_shared<AuthStyleCache>()) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
}

OIDC::~OIDC() { StopServer(); }

base::Result<void> OIDC::Setup(const shell::Context& ctx) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
    return Start();
}

base::Result<void> OIDC::Start() {
    std::lock_guard startLock(startMutex_);
    if (Serving()) return base::Ok();
    const auto ctx = context();

    auto metadata = Discover(options_.issuer, transport_, ctx.StopToken());
    if (!metadata) return tl::unexpected(metadata.error());

    // The server's handler reads the configuration under the record's lock, so binding first and
    // configuring next leaves no window in which a request finds none: requests wait in the
    // backlog until the accept loop starts, after both are stored.
    auto server = CallbackServer::Bind(options_.callbackPort, setupHandlers(), ctx);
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

shell::Context OIDC::context() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.ctx; });
}

// --- The sign-in: the callback server's two paths ---

CallbackHandler OIDC::setupHandlers() {
    return [this](const CallbackRequest& request) {
        if (request.path == "/auth/callback") return callback(request);
        return root();
    };
}

CallbackReply OIDC::root() {
    auto state = randString(16);
    if (!state) return plain(500, "Internal error");
    auto nonce = randString(16);
    if (!nonce) return plain(500, "Internal error");
    auto codeVerifier = randString(32);  // 43 characters, as PKCE asks
    if (!codeVerifier) return plain(500, "Internal error");

    std::shared_ptr<const Config> config;
    fields_.WithLocked([&](Fields& fields) {
        config = fields.config;
        fields.pending = {*state, *nonce, *codeVerifier};
    });
    if (!config) return plain(500, "Internal error");

    std::string scope;
    for (const auto& entry : config->scopes) scope += (scope.empty() ? "" : " ") + entry;
    const std::string query = EncodeForm({
        {"client_id", config->clientID},
        {"nonce", *nonce},
        {"redirect_uri", config->redirectURL},
        {"response_type", "code"},
        {"scope", scope},
        {"state", *state},
        {"code_challenge", Base64URLEncode(SHA256(*codeVerifier))},
        {"code_challenge_method", "S256"},
    });
    const auto& authURL = config->endpoint.authURL;
    return redirect(authURL + (authURL.find('?') == std::string::npos ? "?" : "&") + query);
}

CallbackReply OIDC::callback(const CallbackRequest& request) {
    Pending pending;
    shell::Context ctx;
    std::shared_ptr<const TokenClient> client;
    std::shared_ptr<const IDTokenVerifier> verifier;
    fields_.WithLocked([&](const Fields& fields) {
        pending = fields.pending;
        ctx = fields.ctx;
        client = fields.tokenClient;
        verifier = fields.verifier;
    });

    const std::string state = request.First("state");
    if (pending.state.empty() || !EqualSecrets(state, pending.state)) return plain(400, "state did not match");
    if (!client || !verifier) return plain(500, "Internal error");

    auto token = client->Exchange(request.First("code"), pending.codeVerifier, ctx.StopToken());
    if (!token) return plain(500, "Failed to exchange token: " + token.error().message);

    const auto idToken = token->raw.find("id_token");
    if (idToken == token->raw.end() || !idToken->is_string()) return plain(500, "No id_token field in oauth2 token.");

    auto verified = verifier->Verify(idToken->get<std::string>(), ctx.StopToken());
    if (!verified) return plain(500, "Failed to verify ID Token: " + verified.error().message);

    const auto nonce = verified->claims.find("nonce");
    if (nonce == verified->claims.end() || !nonce->is_string() ||
        !EqualSecrets(nonce->get_ref<const std::string&>(), pending.nonce)) {
        return plain(400, "nonce did not match");
    }
    if (verified->rawClaims.empty()) return plain(500, "oidc: claims not set");

    ctx.Debug("Received ID token");
    ctx.Debug("Received OAuth2 token");
    storeSignIn(refreshRoutine(std::move(*token), ctx, std::move(client)), std::move(verified->rawClaims));
    return redirect(options_.pageOrigin + "/");
}

std::shared_ptr<TokenSource> OIDC::refreshRoutine(Token token, const shell::Context& ctx,
                                                  std::shared_ptr<const TokenClient> client) const {
    std::string refreshToken = token.refreshToken;
    Refresher refresher;
    if (refreshToken.empty()) {
        ctx.Warning("No refresh token available");
    } else {
        refresher = [ctx, client = std::move(client)](const std::string& current) {
            return client->Refresh(current, ctx.StopToken());
        };
    }
    return std::make_shared<TokenSource>(std::move(token), std::move(refreshToken), std::move(refresher), clock_);
}

void OIDC::storeSignIn(std::shared_ptr<oidc::TokenSource> source, std::string claims) {
    std::shared_ptr<oidc::TokenSource> replaced;  // released outside the lock
    fields_.WithLocked([&](Fields& fields) {
        replaced = std::exchange(fields.TokenSource, std::move(source));
        fields.IDTokenClaims = std::move(claims);
    });
}

// --- The bound API ---

bool OIDC::IsLoggedIn() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.IDTokenClaims.has_value(); });
}

// Forgets the sign-in locally; the provider's session and tokens stay valid there.
void OIDC::Logout() {
    std::shared_ptr<oidc::TokenSource> dropped;  // released outside the lock
    fields_.WithLocked([&](Fields& fields) {
        fields.IDTokenClaims.reset();
        dropped = std::move(fields.TokenSource);
        fields.TokenSource.reset();
    });
}

void OIDC::SetOrganizationUUID(std::string uuid) {
    fields_.WithLocked([&](Fields& fields) { fields.OrganizationUUID = std::move(uuid); });
}

std::string OIDC::GetOrganizationUUID() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.OrganizationUUID; });
}

std::string OIDC::GetAccessToken() {
    std::shared_ptr<oidc::TokenSource> source;
    shell::Context ctx;
    fields_.WithLocked([&](const Fields& fields) {
        source = fields.TokenSource;
        ctx = fields.ctx;
    });
    if (!source) return {};
    // The source's own lock, not the record's, is held across a renewal.
    auto token = source->GetToken();
    if (!token) {
        ctx.Error("Failed to get token: " + token.error().message);
        return {};
    }
    return token->accessToken;
}

Claims OIDC::claims(const char* getter) const {
    std::optional<std::string> raw;
    shell::Context ctx;
    fields_.WithLocked([&](const Fields& fields) {
        raw = fields.IDTokenClaims;
        ctx = fields.ctx;
    });
    if (!raw) return {};
    const auto json = nlohmann::json::parse(*raw, nullptr, false);
    if (json.is_discarded()) {
        ctx.Error("Failed to marshal IDTokenClaims: not valid JSON");
        return {};
    }
    Claims claims;
    const bool email = std::string_view(getter) == "email";
    auto value = textClaim(json, email ? "email" : "name");
    if (!value) {
        ctx.Error("Failed to unmarshal IDTokenClaims: " + value.error().message);
        return {};
    }
    (email ? claims.Email : claims.Name) = std::move(*value);
    return claims;
}

std::string OIDC::GetEmail() const { return claims("email").Email; }

std::string OIDC::GetName() const { return claims("name").Name; }

base::Result<net::Request> OIDC::NewRequest(std::string method, std::string url, std::optional<std::string> body) {
    return AuthorisedRequest(std::move(method), std::move(url), std::move(body), GetAccessToken(), GetOrganizationUUID());
}

}  // namespace oidc
