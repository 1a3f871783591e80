#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oidc/jwt.hpp"

namespace httplib {
class Server;
}
namespace testing_support {
class TestServer;
}

namespace oidc::testing {

// A signing key made in the test, with its public JWK.
struct TestKey {
    std::shared_ptr<EVP_PKEY> key;
    std::string kid;
    std::string alg;  // the JWS "alg" it signs with
    [[nodiscard]] nlohmann::json JWK() const;
};

// RS*/PS*: RSA 2048; ES256/384/512: P-256/P-384/P-521; EdDSA: Ed25519.
[[nodiscard]] TestKey MakeKey(const std::string& alg, std::string kid);

// A compact JWS over the payload. The header gets "alg" (and "kid" when the key has one) unless
// `header` already sets them.
[[nodiscard]] std::string Sign(const TestKey& key, const nlohmann::json& payload,
                               nlohmann::json header = nlohmann::json::object());
// An unsigned token with the given header ("alg": "none" and the like).
[[nodiscard]] std::string Unsigned(const nlohmann::json& header, const nlohmann::json& payload);
// An HMAC token keyed with the given bytes (algorithm-confusion attempts).
[[nodiscard]] std::string SignHS256(const std::string& secret, const nlohmann::json& payload, const std::string& kid);

[[nodiscard]] long long Now();

// One request the token endpoint received.
struct TokenRequest {
    std::string authorization;  // the Authorization header, "" when absent
    std::map<std::string, std::string> form;
};

enum class ClientAuth { Any, BasicOnly, FormOnly };

// An identity provider on 127.0.0.1, port 0: discovery, authorization (driven by the test through
// Authorize), token endpoint with code and refresh grants, key set. Thread-safe.
class FakeProvider {
public:
    static constexpr const char* kClientID = "file-manager";
    static constexpr const char* kClientSecret = "test-secret-0123456789abcdefABCD";

    FakeProvider();
    ~FakeProvider();

    [[nodiscard]] std::string Base() const;    // http://127.0.0.1:<port>
    [[nodiscard]] std::string Issuer() const;  // Base() + "/realms/Kavlo"

    // What the token endpoint puts in the ID token on top of iss/aud/exp/iat/nonce/email/name.
    void SetIDTokenClaims(std::function<void(nlohmann::json& claims)> edit);
    // Replaces the whole token reply (status, body) for every grant.
    void SetTokenReply(std::optional<std::pair<int, std::string>> reply);
    void SetDiscovery(std::optional<std::pair<int, std::string>> reply);  // none: the real document
    void SetDiscoveryAlgorithms(nlohmann::json algorithms);
    void SetKeySetReply(std::optional<std::pair<int, std::string>> reply);  // none: the published keys
    void SetKeys(std::vector<TestKey> signing, std::vector<TestKey> published);
    void SetClientAuth(ClientAuth mode);
    void SetExpiresIn(std::optional<long long> seconds);  // none: no "expires_in"
    void SetIssueRefreshToken(bool issue);
    void SetRotateRefreshToken(bool rotate);
    void SetAuthorizationEndpoint(std::string url);  // default Base() + "/realms/Kavlo/auth"
    // Whether discovery lists the revocation endpoint (default), and its reply status.
    void SetRevocation(bool offered, int status = 200);
    // The end_session_endpoint discovery lists (RP-initiated logout); "" (default): none.
    void SetEndSession(std::string url);
    // The present moment for "iat" and "exp" of ID tokens, in Unix seconds (default: Now).
    void SetClock(std::function<long long()> now);

    // Plays the user's sign-in for an authorization URL: checks it and returns the code.
    [[nodiscard]] std::string Authorize(const std::string& authorizationURL);

    [[nodiscard]] std::vector<TokenRequest> TokenRequests() const;
    [[nodiscard]] std::vector<TokenRequest> RevocationRequests() const;
    // Whether the refresh token would still renew.
    [[nodiscard]] bool RefreshTokenValid(const std::string& token) const;
    [[nodiscard]] int KeySetFetches() const;
    [[nodiscard]] std::string LastAccessToken() const;
    [[nodiscard]] std::string LastIDToken() const;
    [[nodiscard]] std::string LastRefreshToken() const;

private:
    struct Grant {
        std::string nonce;
        std::string challenge;
        std::string redirectURI;
    };
    void route(httplib::Server& server);
    void handleToken(const std::string& authorization, const std::string& body, int& status, std::string& reply);

    mutable std::mutex mutex_;  // guards everything below against the server's worker threads
    std::function<void(nlohmann::json&)> editClaims_;
    std::function<long long()> now_ = Now;
    std::optional<std::pair<int, std::string>> tokenReply_;
    std::optional<std::pair<int, std::string>> discovery_;
    std::optional<std::pair<int, std::string>> keySetReply_;
    nlohmann::json algorithms_;
    std::vector<TestKey> signing_;
    std::vector<TestKey> published_;
    ClientAuth clientAuth_ = ClientAuth::Any;
    std::optional<long long> expiresIn_ = 300;
    bool issueRefresh_ = true;
    bool rotateRefresh_ = false;
    std::string authorizationEndpoint_;
    std::map<std::string, Grant> codes_;
    std::map<std::string, bool> refreshTokens_;
    std::vector<TokenRequest> tokenRequests_;
    std::vector<TokenRequest> revocationRequests_;
    bool revocationOffered_ = true;
    std::string endSession_;
    std::string lastIDToken_;
    int revocationStatus_ = 200;
    int keySetFetches_ = 0;
    int counter_ = 0;
    std::string lastAccess_;
    std::string lastRefresh_;
    // Last: stopped first, before the state its handlers use goes.
    std::unique_ptr<testing_support::TestServer> server_;
};

// The query of a URL as ordered key/value pairs, decoded.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> QueryOf(const std::string& url);
[[nodiscard]] std::string QueryValue(const std::string& url, const std::string& key);

}  // namespace oidc::testing
