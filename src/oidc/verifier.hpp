#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "oidc/jwt.hpp"
#include "oidc/types.hpp"

namespace oidc {

// The provider's JSON Web Key Set, fetched on demand and cached. Thread-safe.
class RemoteKeySet {
public:
    RemoteKeySet(std::string jwksURI, Transport transport);

    // Verifies the JWS with a cached key whose "kid" matches (every key when the token names
    // none); when none verifies, fetches the set anew and tries again. Fetches that overlap are
    // joined into one request.
    [[nodiscard]] base::Result<void> VerifySignature(const jwt::JWS& jws, jwt::Algorithm algorithm, std::stop_token stop);

private:
    using Keys = std::shared_ptr<const std::vector<jwt::PublicKey>>;
    [[nodiscard]] base::Result<Keys> refetch(std::stop_token stop);
    [[nodiscard]] base::Result<Keys> fetch(std::stop_token stop) const;

    std::string jwksURI_;
    Transport transport_;
    std::mutex mutex_;  // guards keys_ and inflight_: a verifier never reads a half-replaced set
    Keys keys_;
    std::shared_future<base::Result<Keys>> inflight_;  // valid while a fetch runs
};

// A verified ID token.
struct IDToken {
    std::string rawClaims;  // the payload, byte for byte
    nlohmann::json claims;  // the payload, parsed
};

// Checks ID tokens for one provider and client. Thread-safe.
class IDTokenVerifier {
public:
    IDTokenVerifier(std::string issuer, std::string clientID, std::vector<jwt::Algorithm> algorithms,
                    std::shared_ptr<RemoteKeySet> keys, Clock clock);

    // Form, "iss", "aud", "exp" (no leeway), "nbf" (5 minutes' leeway), algorithm, signature, in
    // that order. The error texts never contain the token.
    [[nodiscard]] base::Result<IDToken> Verify(const std::string& rawIDToken, std::stop_token stop) const;

private:
    std::string issuer_;
    std::string clientID_;
    std::vector<jwt::Algorithm> algorithms_;
    std::shared_ptr<RemoteKeySet> keys_;
    Clock clock_;
};

}  // namespace oidc
