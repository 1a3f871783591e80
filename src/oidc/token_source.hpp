#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "oidc/types.hpp"

namespace oidc {

// Renews at the token endpoint with the given refresh token.
using Refresher = std::function<RenewalResult(const std::string& refreshToken)>;

// The one live token of a sign-in: holds it and renews it when due. Thread-safe: its own lock
// serialises renewals, so that concurrent callers of an expired token cause one refresh request
// and all get its result.
class TokenSource {
public:
    // Without a refresher (no refresh token was issued) the token is handed out as it is, whatever
    // its expiry: nothing could renew it.
    TokenSource(Token current, std::string refreshToken, Refresher refresher, Clock clock);

    // The current token, renewed first when it is empty or expires within 10 s. A renewal that could
    // not reach an answer (Unavailable) is tried again after Backoff; until then, and for ever after
    // a refusal, callers get Deferred at once without a request.
    [[nodiscard]] RenewalResult GetToken();
    // The current token as it is, never renewed.
    [[nodiscard]] Token Peek() const;
    // The refresh token the next renewal would send (the latest the provider issued); "" without one.
    [[nodiscard]] std::string RefreshToken() const;
    // True from a renewal that could not reach an answer until the next one succeeds. Never waits
    // for a renewal in flight.
    [[nodiscard]] bool Reconnecting() const { return reconnecting_.load(); }

private:
    mutable std::mutex mutex_;  // held across a renewal: one request in flight, callers wait for it
    Token current_;
    std::string refreshToken_;
    Refresher refresher_;
    Clock clock_;
    int failures_ = 0;                  // Unavailable renewals in a row
    std::optional<TimePoint> retryAt_;  // no renewal before this moment
    bool refused_ = false;
    std::atomic<bool> reconnecting_{false};  // read by the pages' poll without the lock
    std::minstd_rand random_;           // the jitter of the back-off
};

}  // namespace oidc
