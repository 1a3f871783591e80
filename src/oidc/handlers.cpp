/*
 * Runs both halves of the authorization code flow. Requests for paths other than /auth/callback
 * start a sign-in: root() stores fresh secrets in pending and redirects to the provider. The
 * provider sends the browser back to /auth/callback, where callback() checks those secrets,
 * exchanges the code, verifies the ID token and stores the session. There is one pending slot, so
 * a second start replaces the first, whose callback then fails the state check.
 */
#include "oidc/handlers.hpp"

#include "oidc/oidc.hpp"
#include "oidc/refresh.hpp"
#include "oidc/token_client.hpp"
#include "oidc/utils.hpp"
#include "oidc/verifier.hpp"

namespace oidc {
namespace {

CallbackReply plain(int status, std::string message) {
    return {status, {}, std::move(message) + "\n", "text/plain; charset=utf-8"};
}

CallbackReply redirect(std::string location) { return {302, std::move(location), {}, {}}; }

std::string pageOrigin(const shell::Context& ctx) {
    const auto environment = ctx.Valid() ? ctx.shell().GetEnvironment() : shell::Environment{};
    if (environment.buildType != "production") return kDevelopmentPageOrigin;
    return environment.platform == "windows" ? kWindowsPageOrigin : kPageOrigin;
}

}  // namespace

CallbackHandler OIDC::setupHandlers(shell::Context ctx) {
    // The handler captures this, so the OIDC object must outlive every use of it.
    return [this, ctx](const CallbackRequest& request) {
        if (request.path == "/auth/callback") return callback(ctx, request);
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
        // Replaced as a whole, so a callback cannot pair the state of one start with the nonce of
        // another.
        fields.pending = {*state, *nonce, *codeVerifier};
    });
    if (!config) return plain(500, "Internal error");

    std::string scope;
    // Scopes "openid" and "email" become "openid email", which the form encoding then writes as
    // "openid+email".
    for (const auto& entry : config->scopes) scope += (scope.empty() ? "" : " ") + entry;
    // Only the SHA-256 challenge passes through the browser; the verifier stays in pending until
    // the exchange.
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

CallbackReply OIDC::callback(const shell::Context& ctx, const CallbackRequest& request) {
    Pending pending;
    std::shared_ptr<const TokenClient> client;
    std::shared_ptr<const IDTokenVerifier> verifier;
    fields_.WithLocked([&](const Fields& fields) {
        pending = fields.pending;
        client = fields.tokenClient;
        verifier = fields.verifier;
    });

    const std::string state = request.First("state");
    // The empty test is needed because before the first start the stored state is "", and First
    // also gives "" for a request without one.
    if (pending.state.empty() || !EqualSecrets(state, pending.state)) return plain(400, "state did not match");
    if (!client || !verifier) return plain(500, "Internal error");

    auto token = client->Exchange(request.First("code"), pending.codeVerifier, ctx.StopToken());
    if (!token) return plain(500, "Failed to exchange token: " + token.error().message);

    // This iterator points into token->raw, so it must be used before the token is moved into the
    // fields.
    const auto idToken = token->raw.find("id_token");
    if (idToken == token->raw.end() || !idToken->is_string()) return plain(500, "No id_token field in oauth2 token.");

    auto verified = verifier->Verify(idToken->get<std::string>(), ctx.StopToken());
    if (!verified) return plain(500, "Failed to verify ID Token: " + verified.error().message);

    // The nonce ties the ID token to this start; it is read only after Verify has accepted the
    // token.
    const auto nonce = verified->claims.find("nonce");
    if (nonce == verified->claims.end() || !nonce->is_string() ||
        !EqualSecrets(nonce->get_ref<const std::string&>(), pending.nonce)) {
        return plain(400, "nonce did not match");
    }
    if (verified->rawClaims.empty()) return plain(500, "oidc: claims not set");

    // Stored in one step after all checks, so a failed callback leaves the previous session
    // untouched. The old TokenSource goes because it belonged to the previous token, and
    // refreshRoutine follows once the new one is in place.
    fields_.WithLocked([&](Fields& fields) {
        fields.OAuth2Token = std::move(*token);
        fields.IDTokenClaims = std::move(verified->rawClaims);
        fields.TokenSource.reset();
        ++fields.signIn;
    });
    ctx.Debug("Received ID token");
    ctx.Debug("Received OAuth2 token");
    refreshRoutine();
    return redirect(pageOrigin(ctx));
}

}  // namespace oidc
