/*
 * Hands out one sign-in's access token, renews it when due and remembers how renewals failed. A
 * refusal is final for the source, while any other failure sets a time before which no new request
 * is made. One mutex guards all of this, also during the request, so concurrent callers share one
 * renewal.
 */
#include "oidc/token_source.hpp"

#include <utility>

#include "oidc/backoff.hpp"

namespace oidc {

TokenSource::TokenSource(Token current, std::string refreshToken, Refresher refresher, Clock clock)
    : current_(std::move(current)),
      refreshToken_(std::move(refreshToken)),
      refresher_(std::move(refresher)),
      clock_(std::move(clock)),
      random_(std::random_device{}()) {}

RenewalResult TokenSource::GetToken() {
    std::lock_guard lock(mutex_);
    // Without a refresher the token is returned even after it has expired.
    if (!refresher_ || current_.Valid(clock_())) return current_;
    // Deferred tells the caller that no request was made this time.
    if (refused_) return tl::unexpected(RenewalError{RenewalFailure::Deferred, "the renewal was refused"});
    if (retryAt_ && clock_() < *retryAt_) {
        return tl::unexpected(RenewalError{RenewalFailure::Deferred, "waiting before the next renewal"});
    }
    auto renewed = refresher_(refreshToken_);
    if (!renewed) {
        if (renewed.error().kind == RenewalFailure::Refused) {
            refused_ = true;
            reconnecting_ = false;
        } else {
            reconnecting_ = true;
            failures_ = failures_ < 1000 ? failures_ + 1 : failures_;
            // The wait starts when the failed request ends.
            retryAt_ = clock_() + Backoff(failures_, std::uniform_real_distribution<double>(0.0, 1.0)(random_));
        }
        return renewed;
    }
    failures_ = 0;
    retryAt_.reset();
    reconnecting_ = false;
    // A reply without a refresh token keeps the old one for the next renewal.
    if (!renewed->refreshToken.empty()) refreshToken_ = renewed->refreshToken;
    current_ = *renewed;
    return renewed;
}

std::string TokenSource::RefreshToken() const {
    std::lock_guard lock(mutex_);
    return refresher_ ? refreshToken_ : std::string();
}

// Never renews, so the token may be expired.
Token TokenSource::Peek() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace oidc
