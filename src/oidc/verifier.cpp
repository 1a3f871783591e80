/*
 * Decides whether a raw ID token may be accepted for one issuer and client, fetching the
 * provider's signing keys as needed. The token is parsed first, then its claims are checked
 * locally, and only a token that passes them reaches the key set, which may go to the network. The
 * key set tries its cached keys and refetches once when none of them verifies the signature. Its
 * mutex guards the cache and the shared future of a running fetch, but is held during neither the
 * request nor the signature checks.
 */
#include "oidc/verifier.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace oidc {
namespace {

constexpr std::size_t kMaxKeySetBytes = 1u << 20;
constexpr auto kNotBeforeLeeway = std::chrono::minutes(5);

// A NumericDate as a time point; nullopt when it is not a number.
std::optional<TimePoint> numericDate(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double seconds = value.get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    // A date past what a time point holds (its ticks are nanoseconds: the years 1677 to 2262) is
    // held at the nearest end, still far past or far future: converted as it is, it would overflow.
    constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
    // With nanosecond ticks the limit is 9223372035 seconds, so an "exp" of 1e12 becomes that
    // value. The second taken off the maximum keeps the conversion back to ticks within range.
    const double bounded = std::clamp(seconds, -static_cast<double>(kLimit), static_cast<double>(kLimit));
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(bounded)));
}

// Drops fractions of a second; used for error texts only, while the checks compare full time
// points.
long long unixSeconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

RemoteKeySet::RemoteKeySet(std::string jwksURI, Transport transport)
    : jwksURI_(std::move(jwksURI)), transport_(std::move(transport)) {}

// Touches neither the cache nor the lock; storing the result is left to refetch.
base::Result<RemoteKeySet::Keys> RemoteKeySet::fetch(std::stop_token stop) const {
    net::Request request;
    request.url = jwksURI_;
    request.maxResponseBytes = kMaxKeySetBytes;
    request.stop = std::move(stop);
    auto response = transport_(request);
    if (!response) return base::Fail("fetching keys: " + response.error().message);
    if (response->status != 200) return base::Fail("fetching keys: unexpected status code: " + std::to_string(response->status));
    auto keys = jwt::ParseJWKS(response->body);
    if (!keys) return base::Fail("fetching keys: " + keys.error().message);
    return std::make_shared<const std::vector<jwt::PublicKey>>(std::move(*keys));
}

// The first caller to find no fetch in flight becomes the leader and sends the request; callers
// arriving meanwhile copy its future and wait for the same result, success or failure.
base::Result<RemoteKeySet::Keys> RemoteKeySet::refetch(std::stop_token stop) {
    std::promise<base::Result<Keys>> promise;
    std::shared_future<base::Result<Keys>> result;
    bool leader = false;
    {
        std::lock_guard lock(mutex_);
        if (!inflight_.valid()) {
            inflight_ = promise.get_future().share();
            leader = true;
        }
        result = inflight_;
    }
    if (leader) {
        auto fetched = fetch(stop);
        {
            std::lock_guard lock(mutex_);
            // A failed fetch leaves the previous keys in place.
            if (fetched) keys_ = *fetched;
            // Cleared in the same locked step that stores the keys, so a later caller starts a new
            // fetch. Callers who joined hold their own copy of the future and still get the result
            // set below.
            inflight_ = {};
        }
        promise.set_value(std::move(fetched));
    }
    return result.get();
}

base::Result<void> RemoteKeySet::VerifySignature(const jwt::JWS& jws, jwt::Algorithm algorithm, std::stop_token stop) {
    const auto verifies = [&](const Keys& keys) {
        // Null until the first successful fetch, which sends the first verification straight to
        // refetch.
        if (!keys) return false;
        return std::any_of(keys->begin(), keys->end(), [&](const jwt::PublicKey& key) {
            if (jws.kid && key.kid != *jws.kid) return false;
            return jwt::Verify(key, algorithm, jws.signingInput, jws.signature);
        });
    };
    // Copying the pointer under the lock keeps this set alive if another thread replaces it during
    // the checks.
    Keys cached;
    {
        std::lock_guard lock(mutex_);
        cached = keys_;
    }
    if (verifies(cached)) return base::Ok();
    // A miss may only mean that the provider has changed its keys since the last fetch.
    auto fresh = refetch(std::move(stop));
    if (!fresh) return base::Fail("failed to verify signature: " + fresh.error().message);
    if (verifies(*fresh)) return base::Ok();
    return base::Fail("failed to verify signature: failed to verify id token signature");
}

IDTokenVerifier::IDTokenVerifier(std::string issuer, std::string clientID, std::vector<jwt::Algorithm> algorithms,
                                 std::shared_ptr<RemoteKeySet> keys, Clock clock)
    : issuer_(std::move(issuer)),
      clientID_(std::move(clientID)),
      algorithms_(std::move(algorithms)),
      keys_(std::move(keys)),
      clock_(std::move(clock)) {
    // An empty list means RS256 alone, not that every algorithm is accepted.
    if (algorithms_.empty()) algorithms_.push_back(jwt::Algorithm::RS256);
}

base::Result<IDToken> IDTokenVerifier::Verify(const std::string& rawIDToken, std::stop_token stop) const {
    auto jws = jwt::ParseCompact(rawIDToken);
    if (!jws) return base::Fail("oidc: " + jws.error().message);
    // With exceptions off, invalid JSON yields a discarded value, which the object check below
    // also turns away.
    auto claims = nlohmann::json::parse(jws->payload, nullptr, false);
    if (!claims.is_object()) return base::Fail("oidc: malformed jwt payload: not a JSON object");

    const auto iss = claims.find("iss");
    if (iss == claims.end() || !iss->is_string()) return base::Fail("oidc: malformed jwt payload: no text \"iss\"");
    if (iss->get_ref<const std::string&>() != issuer_) {
        return base::Fail("oidc: id token issued by a different provider, expected \"" + issuer_ + "\" got \"" +
                          iss->get<std::string>() + "\"");
    }

    // A missing "aud" leaves this empty, so the search below fails as for a wrong audience.
    std::vector<std::string> audiences;
    if (const auto aud = claims.find("aud"); aud != claims.end()) {
        if (aud->is_string()) {
            audiences.push_back(aud->get<std::string>());
        } else if (aud->is_array()) {
            for (const auto& entry : *aud) {
                if (!entry.is_string()) return base::Fail("oidc: malformed jwt payload: \"aud\" holds a non-string");
                audiences.push_back(entry.get<std::string>());
            }
        } else {
            return base::Fail("oidc: malformed jwt payload: \"aud\" is neither a string nor a list");
        }
    }
    if (std::find(audiences.begin(), audiences.end(), clientID_) == audiences.end()) {
        return base::Fail("oidc: expected audience \"" + clientID_ + "\" got " + nlohmann::json(audiences).dump());
    }

    const TimePoint now = clock_();
    const auto expClaim = claims.find("exp");
    const auto expiry = expClaim == claims.end() ? std::nullopt : numericDate(*expClaim);
    if (!expiry) return base::Fail("oidc: malformed jwt payload: no numeric \"exp\"");
    // A token is still accepted at the exact moment of its expiry.
    if (now > *expiry) return base::Fail("oidc: token is expired (Token Expiry: " + std::to_string(unixSeconds(*expiry)) + ")");

    if (const auto nbfClaim = claims.find("nbf"); nbfClaim != claims.end()) {
        const auto notBefore = numericDate(*nbfClaim);
        if (!notBefore) return base::Fail("oidc: malformed jwt payload: \"nbf\" is not a number");
        // With the clock at 12:00:00, an "nbf" of 12:05:00 passes and 12:05:01 fails.
        if (*notBefore > now + kNotBeforeLeeway) {
            return base::Fail("oidc: current time " + std::to_string(unixSeconds(now)) +
                              " before the nbf (not before) time: " + std::to_string(unixSeconds(*notBefore)));
        }
    }

    const auto algorithm = jwt::ParseAlgorithm(jws->alg);
    // The header names the algorithm, but only one on the configured list goes on to the signature
    // check.
    if (!algorithm || std::find(algorithms_.begin(), algorithms_.end(), *algorithm) == algorithms_.end()) {
        std::string allowed;
        for (const auto candidate : algorithms_) allowed += (allowed.empty() ? "" : " ") + std::string(jwt::Name(candidate));
        return base::Fail("oidc: id token signed with unsupported algorithm, expected [" + allowed + "] got \"" +
                          jws->alg.substr(0, 32) + "\"");
    }
    if (auto verified = keys_->VerifySignature(*jws, *algorithm, std::move(stop)); !verified) {
        return base::Fail("oidc: " + verified.error().message);
    }
    // The claims were read before the signature was checked, so they leave this method only here,
    // after every check has passed.
    return IDToken{std::move(jws->payload), std::move(claims)};
}

}  // namespace oidc
