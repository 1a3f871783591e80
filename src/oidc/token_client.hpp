#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "oidc/types.hpp"
#include "oidc/encoding.hpp"

namespace oidc {

// How the client proves its identity at the token endpoint.
enum class AuthStyle { Unknown, InHeader, InParams };

// The style that worked, per token endpoint, remembered for the life of its owner (the session
// record, so the whole process). Thread-safe.
class AuthStyleCache {
public:
    [[nodiscard]] AuthStyle Get(const std::string& tokenURL) const;
    void Set(const std::string& tokenURL, AuthStyle style);

private:
    mutable std::mutex mutex_;  // guards styles_ against concurrent exchanges and renewals
    std::map<std::string, AuthStyle> styles_;
};

// Talks to the token endpoint: the code exchange and the refresh grant, with client
// authentication detected (Basic first, then form fields). Thread-safe; holds no lock across a request.
class TokenClient {
public:
    TokenClient(Config config, Transport transport, Clock clock, std::shared_ptr<AuthStyleCache> styles);

    [[nodiscard]] base::Result<Token> Exchange(const std::string& code, const std::string& codeVerifier,
                                               std::stop_token stop) const;
    // Tells a refusal of the grant from a provider that could not be reached or did not answer properly.
    [[nodiscard]] RenewalResult Refresh(const std::string& refreshToken, std::stop_token stop) const;
    // Asks the revocation endpoint (RFC 7009) to invalidate a refresh token, with the same client
    // authentication. Requires a revocation endpoint in the configuration.
    [[nodiscard]] base::Result<void> Revoke(const std::string& refreshToken, std::stop_token stop) const;

    [[nodiscard]] const Config& config() const { return config_; }

private:
    [[nodiscard]] RenewalResult retrieve(const FormFields& fields, std::stop_token stop) const;
    [[nodiscard]] RenewalResult attempt(const FormFields& fields, AuthStyle style, std::stop_token stop) const;
    [[nodiscard]] net::Request authenticated(const std::string& url, FormFields fields, AuthStyle style,
                                             std::stop_token stop) const;

    Config config_;
    Transport transport_;
    Clock clock_;
    std::shared_ptr<AuthStyleCache> styles_;
};

// Reads a token endpoint's reply (JSON, or a form-encoded body): a 2xx status, no "error" field
// and a non-empty access token. "expires_in" counts from `now`.
[[nodiscard]] base::Result<Token> ParseTokenResponse(const net::Response& response, TimePoint now);

}  // namespace oidc
