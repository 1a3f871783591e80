#include "oidc/token_source.hpp"

#include <utility>

namespace oidc {

TokenSource::TokenSource(Token current, std::string refreshToken, Refresher refresher, Clock clock)
    : current_(std::move(current)),
      refreshToken_(std::move(refreshToken)),
      refresher_(std::move(refresher)),
      clock_(std::move(clock)) {}

base::Result<Token> TokenSource::GetToken() {
    std::lock_guard lock(mutex_);
    if (!refresher_ || current_.Valid(clock_())) return current_;
    auto renewed = refresher_(refreshToken_);
    if (!renewed) return renewed;
    // A reply without a refresh token keeps the old one for the next renewal.
    if (!renewed->refreshToken.empty()) refreshToken_ = renewed->refreshToken;
    current_ = *renewed;
    return renewed;
}

Token TokenSource::Peek() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace oidc
