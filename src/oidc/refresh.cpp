/*
 * Hands out a stored access token while it is valid and trades the refresh token for a new one
 * when it is not. The record's part copies the stored sign-in under its lock, builds the source
 * outside it, and installs the source only if the sign-in number is still the one it copied.
 */
#include "oidc/refresh.hpp"

#include <memory>
#include <utility>

#include "oidc/oidc.hpp"
#include "oidc/token_client.hpp"

namespace oidc {

TokenSource::TokenSource(Token current, std::string refreshToken, Refresher refresher, Clock clock)
    : current_(std::move(current)),
      refreshToken_(std::move(refreshToken)),
      refresher_(std::move(refresher)),
      clock_(std::move(clock)) {}

// The mutex stays held during the refresher's request, so callers arriving meanwhile wait and then
// find the new token instead of spending the refresh token again. A failed renewal leaves both
// tokens as they were.
base::Result<Token> TokenSource::GetToken() {
    std::lock_guard lock(mutex_);
    if (current_.Valid(clock_())) return current_;
    auto renewed = refresher_(refreshToken_);
    if (!renewed) return renewed;
    // A reply without a refresh token keeps the old one for the next renewal.
    if (!renewed->refreshToken.empty()) refreshToken_ = renewed->refreshToken;
    current_ = *renewed;
    return renewed;
}

void OIDC::refreshRoutine() {
    std::optional<Token> stored;
    shell::Context context;
    std::shared_ptr<const TokenClient> client;
    std::uint64_t signIn = 0;
    fields_.WithLocked([&](Fields& fields) {
        stored = fields.OAuth2Token;
        context = fields.ctx;
        client = fields.tokenClient;
        signIn = fields.signIn;
    });
    if (!stored || stored->refreshToken.empty() || !client) {
        context.Warning("No refresh token available");
        fields_.WithLocked([&](Fields& fields) {
            if (fields.signIn == signIn) fields.TokenSource.reset();
        });
        return;
    }
    // The copies keep the client alive for as long as the source may renew.
    auto refresher = [context, client](const std::string& refreshToken) {
        return client->Refresh(refreshToken, context.StopToken());
    };
    auto source = std::make_shared<TokenSource>(*stored, stored->refreshToken, std::move(refresher), clock_);
    // A Logout or a newer sign-in in between wins: the source belongs to the token read above.
    fields_.WithLocked([&](Fields& fields) {
        if (fields.signIn == signIn) fields.TokenSource = std::move(source);
    });
}

}  // namespace oidc
