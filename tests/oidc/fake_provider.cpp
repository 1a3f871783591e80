/*
 * Runs an identity provider inside the test process and makes the keys and tokens that tests need.
 * The constructor starts an HTTP server whose handlers answer from settings that the test changes
 * through the setters, all guarded by mutex_. A sign-in goes through Authorize, which stores a
 * code with its nonce, challenge and redirect URI; the token handler then trades that code for an
 * access token, a signed ID token and a refresh token. Requests and issued tokens are recorded on
 * the way, so that a test can compare them with what its client sent and kept. The mutex is not
 * recursive, so code that runs under it must not call a method that locks.
 */
#include "fake_provider.hpp"

#include <chrono>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"
#include "support/test_server.hpp"

namespace oidc::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test key: ") + what);
}

// With size 0 the result has no leading zeros, as the RSA members of a JWK need: 65537 becomes the
// three bytes 01 00 01. A positive size pads with zeros on the left, which EC coordinates need
// because their length is fixed by the curve. OpenSSL allocates the number since bn starts as
// null, so it is freed here.
std::string bignumBytes(const EVP_PKEY* key, const char* name, int size = 0) {
    BIGNUM* bn = nullptr;
    check(EVP_PKEY_get_bn_param(key, name, &bn) == 1, name);
    std::string out(static_cast<std::size_t>(size > 0 ? size : BN_num_bytes(bn)), '\0');
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

// P-521 needs 66 bytes, since 65 bytes hold only 520 bits. Any name other than ES256 and ES384
// also gets 66, so call this for ES algorithms only.
int coordinateSize(const std::string& alg) { return alg == "ES256" ? 32 : alg == "ES384" ? 48 : 66; }

// The suffix decides, so RS256, PS256 and ES256 share SHA-256. Names without a known suffix fall
// through to SHA-512; EdDSA must not get here, and rawSignature passes no digest for it.
const EVP_MD* digestFor(const std::string& alg) {
    if (alg.ends_with("256")) return EVP_sha256();
    if (alg.ends_with("384")) return EVP_sha384();
    return EVP_sha512();
}

// Signs with the algorithm of the key, whatever the token header claims. That lets Sign produce
// tokens whose header and signature disagree.
std::string rawSignature(const TestKey& key, const std::string& input) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Belongs to the digest context and is released with it, so it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    const bool ed = key.alg == "EdDSA";
    // Ed25519 hashes internally, and OpenSSL refuses to start if a digest is named for it.
    check(EVP_DigestSignInit(md.get(), &pctx, ed ? nullptr : digestFor(key.alg), nullptr, key.key.get()) == 1, "sign init");
    // RSA keys default to PKCS #1 v1.5 padding, which the RS algorithms use. The PS ones need PSS
    // with a salt as long as the digest, 32 bytes for PS256.
    if (key.alg.starts_with("PS")) {
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1, "pss");
        check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1, "pss salt");
    }
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    // The call without a buffer only asks for the largest possible size. The one-shot function is
    // used for both calls because Ed25519 cannot sign piecewise.
    check(EVP_DigestSign(md.get(), nullptr, &length, data, input.size()) == 1, "sign size");
    std::string signature(length, '\0');
    check(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, input.size()) == 1,
          "sign");
    // A DER signature varies in length and is often shorter than the maximum announced, so the
    // unused tail has to go before it is parsed or returned.
    signature.resize(length);
    if (!key.alg.starts_with("ES")) return signature;
    // DER to the fixed-length R || S that JWS uses.
    const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
    check(sig != nullptr, "ecdsa der");
    const int size = coordinateSize(key.alg);
    // DER drops leading zeros, so R or S may have 31 bytes or fewer for ES256. Padding each half
    // keeps the boundary fixed: 64 bytes in total for ES256, 96 for ES384 and 132 for ES512.
    std::string out(static_cast<std::size_t>(2 * size), '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(out.data()), size);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(out.data()) + size, size);
    // R and S are borrowed from sig, so this one call frees them too, and it has to come after
    // both copies.
    ECDSA_SIG_free(sig);
    return out;
}

std::string encodeJSON(const nlohmann::json& value) { return Base64URLEncode(value.dump()); }

// Decoding gives 3 bytes for every 4 characters, so a buffer as long as the text is enough. For
// "YWI=" the block decodes to three bytes and the one padding sign removes the last, leaving "ab".
std::string standardBase64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Malformed text becomes an empty string. It holds no colon, so handleToken refuses the login.
    if (length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    // EVP_DecodeBlock counts padding as zero bytes.
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && !out.empty(); ++it) out.pop_back();
    return out;
}

// OAuth form-encodes the client ID and secret before joining them for Basic authentication.
// Wrapping the text as the value of a made-up field lets the form decoder undo that; a value it
// drops gives an empty string.
std::string unescape(const std::string& text) {
    auto fields = DecodeForm("k=" + text);
    return fields.empty() ? std::string() : fields.front().second;
}

}  // namespace

// Exports the public part only. No "alg" member is written, so one RSA key can serve both RS and
// PS tokens, and an empty kid is left out instead of being written as an empty string.
nlohmann::json TestKey::JWK() const {
    nlohmann::json jwk;
    if (alg.starts_with("RS") || alg.starts_with("PS")) {
        jwk = {{"kty", "RSA"},
               {"n", Base64URLEncode(bignumBytes(key.get(), OSSL_PKEY_PARAM_RSA_N))},
               {"e", Base64URLEncode(bignumBytes(key.get(), OSSL_PKEY_PARAM_RSA_E))}};
    } else if (alg.starts_with("ES")) {
        const int size = coordinateSize(alg);
        jwk = {{"kty", "EC"},
               {"crv", alg == "ES256" ? "P-256" : alg == "ES384" ? "P-384" : "P-521"},
               {"x", Base64URLEncode(bignumBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, size))},
               {"y", Base64URLEncode(bignumBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, size))}};
    } else {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        check(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) == 1, "ed25519");
        jwk = {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", Base64URLEncode(raw)}};
    }
    jwk["use"] = "sig";
    if (!kid.empty()) jwk["kid"] = kid;
    return jwk;
}

// A name that starts with none of RS, PS and ES yields an Ed25519 key, so a misspelt algorithm is
// not reported here.
TestKey MakeKey(const std::string& alg, std::string kid) {
    EVP_PKEY* key = nullptr;
    if (alg.starts_with("RS") || alg.starts_with("PS")) {
        // The function is variadic and reads a size_t here, so a plain int literal would have the
        // wrong type.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048));
    } else if (alg.starts_with("ES")) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", alg == "ES256" ? "P-256" : alg == "ES384" ? "P-384" : "P-521");
    } else {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    }
    check(key != nullptr, "keygen");
    // The shared pointer takes over the key. Copies of a TestKey, even with another kid, refer to
    // the same key pair.
    return {std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), std::move(kid), alg};
}

// Members that the caller puts into the header win over those of the key. A null "kid" counts as
// present, so the kid of the key is not filled in, and is then removed: this is how to get a token
// without one from a key that has one.
std::string Sign(const TestKey& key, const nlohmann::json& payload, nlohmann::json header) {
    if (!header.contains("alg")) header["alg"] = key.alg;
    if (!header.contains("kid") && !key.kid.empty()) header["kid"] = key.kid;
    if (header.contains("kid") && header["kid"].is_null()) header.erase("kid");
    const std::string input = encodeJSON(header) + "." + encodeJSON(payload);
    return input + "." + Base64URLEncode(rawSignature(key, input));
}

// The final dot keeps the token at three parts, the third being empty.
std::string Unsigned(const nlohmann::json& header, const nlohmann::json& payload) {
    return encodeJSON(header) + "." + encodeJSON(payload) + ".";
}

std::string SignHS256(const std::string& secret, const nlohmann::json& payload, const std::string& kid) {
    const std::string input = encodeJSON({{"alg", "HS256"}, {"kid", kid}}) + "." + encodeJSON(payload);
    // Has room for the largest digest; HMAC reports the bytes written, 32 for SHA-256, and only
    // those are encoded.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &length);
    return input + "." + Base64URLEncode(std::string(reinterpret_cast<const char*>(mac), length));
}

long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The settings assigned before the server exists need no lock, as no handler can run yet. The
// handlers keep a pointer to this object, so it has to stay at its address while the server runs.
FakeProvider::FakeProvider() {
    static const TestKey first = MakeKey("RS256", "key-1");  // made once: RSA generation is slow
    signing_ = {first};
    published_ = {first};
    // What discovery advertises is independent of the signing keys: it lists HS256 and none,
    // although the provider signs with RS256 by default.
    algorithms_ = nlohmann::json::array({"RS256", "PS256", "ES256", "ES384", "ES512", "EdDSA", "RS384", "RS512", "PS384",
                                         "PS512", "HS256", "none"});

    auto server = std::make_unique<testing_support::TestServer>([this](httplib::Server& configured) {
        // No keep-alive: stopping then waits for no idle connection of a client.
        configured.set_keep_alive_max_count(1);
        route(configured);
    });
    // Under the lock: the handlers, already running, read both.
    std::lock_guard lock(mutex_);
    server_ = std::move(server);
    // Needs server_ to be set, because the issuer contains the URL of the running server.
    authorizationEndpoint_ = Issuer() + "/auth";
}

// Defined here and not in the header, where TestServer is only declared: destroying the unique_ptr
// needs the full type.
FakeProvider::~FakeProvider() = default;

void FakeProvider::route(httplib::Server& server) {
    server.Get("/realms/Kavlo/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // A canned reply replaces the document entirely, so the other discovery settings have no
        // effect while it is set.
        if (discovery_) {
            res.status = discovery_->first;
            res.set_content(discovery_->second, "application/json");
            return;
        }
        nlohmann::json document{
            {"issuer", Issuer()},
            {"authorization_endpoint", authorizationEndpoint_},
            {"token_endpoint", Issuer() + "/token"},
            {"device_authorization_endpoint", Issuer() + "/device"},
            {"jwks_uri", Issuer() + "/jwks"},
            {"id_token_signing_alg_values_supported", algorithms_},
        };
        if (revocationOffered_) document["revocation_endpoint"] = Issuer() + "/revoke";
        if (!endSession_.empty()) document["end_session_endpoint"] = endSession_;
        res.set_content(document.dump(), "application/json");
    });
    server.Get("/realms/Kavlo/jwks", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Counted before the canned reply is looked at, so fetches that get an error are included.
        ++keySetFetches_;
        if (keySetReply_) {
            res.status = keySetReply_->first;
            res.set_content(keySetReply_->second, "application/json");
            return;
        }
        nlohmann::json keys = nlohmann::json::array();
        // Only the published keys are listed. They may differ from the signing keys, which gives
        // tokens that no listed key verifies.
        for (const auto& key : published_) keys.push_back(key.JWK());
        res.set_content(nlohmann::json{{"keys", keys}}.dump(), "application/json");
    });
    server.Post("/realms/Kavlo/token", [this](const httplib::Request& req, httplib::Response& res) {
        // handleToken leaves the status alone on success, so it has to start at 200. That method
        // also takes the lock itself; locking here as well would deadlock.
        int status = 200;
        std::string reply;
        handleToken(req.get_header_value("Authorization"), req.body, status, reply);
        res.status = status;
        res.set_content(reply, "application/json");
    });
    server.Post("/realms/Kavlo/revoke", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        TokenRequest request{req.get_header_value("Authorization"), {}};
        // The map keeps the first value of a repeated field: "a=1&a=2" is recorded as a = 1.
        for (auto& [key, value] : DecodeForm(req.body)) request.form.emplace(std::move(key), std::move(value));
        revocationRequests_.push_back(request);
        res.status = revocationStatus_;
        // With any other status the refresh token stays valid, so a failed revocation changes
        // nothing. The request was recorded before this lookup, which would add an empty "token"
        // field if none was sent.
        if (revocationStatus_ == 200) refreshTokens_.erase(request.form["token"]);
    });
}

// Takes no lock, since handlers and handleToken call it through Issuer while they hold the mutex.
// The server is set once, in the constructor.
std::string FakeProvider::Base() const { return server_->URL(); }
std::string FakeProvider::Issuer() const { return Base() + "/realms/Kavlo"; }

// The function later runs inside handleToken with the mutex held, so it must not call methods of
// this provider that lock.
void FakeProvider::SetIDTokenClaims(std::function<void(nlohmann::json&)> edit) {
    std::lock_guard lock(mutex_);
    editClaims_ = std::move(edit);
}
void FakeProvider::SetTokenReply(std::optional<std::pair<int, std::string>> reply) {
    std::lock_guard lock(mutex_);
    tokenReply_ = std::move(reply);
}
void FakeProvider::SetDiscovery(std::optional<std::pair<int, std::string>> reply) {
    std::lock_guard lock(mutex_);
    discovery_ = std::move(reply);
}
void FakeProvider::SetDiscoveryAlgorithms(nlohmann::json algorithms) {
    std::lock_guard lock(mutex_);
    algorithms_ = std::move(algorithms);
}
void FakeProvider::SetKeySetReply(std::optional<std::pair<int, std::string>> reply) {
    std::lock_guard lock(mutex_);
    keySetReply_ = std::move(reply);
}
// Only the first signing key is used. With an empty list the code grant answers without an ID
// token.
void FakeProvider::SetKeys(std::vector<TestKey> signing, std::vector<TestKey> published) {
    std::lock_guard lock(mutex_);
    signing_ = std::move(signing);
    published_ = std::move(published);
}
void FakeProvider::SetClientAuth(ClientAuth mode) {
    std::lock_guard lock(mutex_);
    clientAuth_ = mode;
}
void FakeProvider::SetExpiresIn(std::optional<long long> seconds) {
    std::lock_guard lock(mutex_);
    expiresIn_ = seconds;
}
void FakeProvider::SetIssueRefreshToken(bool issue) {
    std::lock_guard lock(mutex_);
    issueRefresh_ = issue;
}
void FakeProvider::SetRotateRefreshToken(bool rotate) {
    std::lock_guard lock(mutex_);
    rotateRefresh_ = rotate;
}
// Called under the mutex, like the claims edit, but without a check for an empty function, so a
// callable one is required.
void FakeProvider::SetClock(std::function<long long()> now) {
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
}
void FakeProvider::SetAuthorizationEndpoint(std::string url) {
    std::lock_guard lock(mutex_);
    authorizationEndpoint_ = std::move(url);
}

// A URL that fails a check throws and stores no code, so the client's mistake shows up at the
// sign-in.
std::string FakeProvider::Authorize(const std::string& authorizationURL) {
    std::lock_guard lock(mutex_);
    if (!authorizationURL.starts_with(authorizationEndpoint_)) throw std::runtime_error("not our authorization endpoint");
    if (QueryValue(authorizationURL, "client_id") != kClientID || QueryValue(authorizationURL, "response_type") != "code") {
        throw std::runtime_error("bad authorization request");
    }
    // One counter numbers codes, access tokens and refresh tokens alike. A first sign-in thus
    // gives code 1, access token 2 and refresh token 3.
    const std::string code = "authorization-code-" + std::to_string(++counter_);
    // A parameter that is missing from the URL is stored as an empty string; for the challenge
    // this means that no verifier is demanded later.
    codes_[code] = {QueryValue(authorizationURL, "nonce"), QueryValue(authorizationURL, "code_challenge"),
                    QueryValue(authorizationURL, "redirect_uri")};
    return code;
}

// The order matters: the request is recorded, then the client authenticated, then a canned reply
// sent, and only then the grant examined. Refused requests therefore show up in TokenRequests as
// well, and a canned reply does not hide wrong client credentials.
void FakeProvider::handleToken(const std::string& authorization, const std::string& body, int& status,
                               std::string& reply) {
    std::lock_guard lock(mutex_);
    TokenRequest request{authorization, {}};
    for (auto& [key, value] : DecodeForm(body)) request.form.emplace(std::move(key), std::move(value));
    tokenRequests_.push_back(request);
    const auto fail = [&](int code, const std::string& error) {
        status = code;
        reply = nlohmann::json{{"error", error}, {"error_description", "refused by the fake provider"}}.dump();
    };

    bool authenticated = false;
    // A Basic header settles the matter: credentials in the form are not consulted as a fallback.
    // Under BasicOnly a request without the header leaves authenticated false.
    if (authorization.starts_with("Basic ")) {
        const std::string decoded = standardBase64Decode(authorization.substr(6));
        // The first colon separates the two parts, since one inside the ID would arrive
        // percent-encoded.
        const auto colon = decoded.find(':');
        authenticated = clientAuth_ != ClientAuth::FormOnly && colon != std::string::npos &&
                        unescape(decoded.substr(0, colon)) == kClientID &&
                        unescape(decoded.substr(colon + 1)) == kClientSecret;
    } else if (clientAuth_ != ClientAuth::BasicOnly) {
        authenticated = request.form["client_id"] == kClientID && request.form["client_secret"] == kClientSecret;
    }
    if (!authenticated) return fail(401, "invalid_client");
    if (tokenReply_) {
        status = tokenReply_->first;
        reply = tokenReply_->second;
        return;
    }

    // The number is used up even if the grant is refused below, so access token numbers can have
    // gaps.
    nlohmann::json answer{{"access_token", "access-token-" + std::to_string(++counter_)}, {"token_type", "Bearer"}};
    if (expiresIn_) answer["expires_in"] = *expiresIn_;
    const std::string grant = request.form["grant_type"];
    if (grant == "authorization_code") {
        const auto it = codes_.find(request.form["code"]);
        if (it == codes_.end()) return fail(400, "invalid_grant");
        // Copied because erasing the entry would leave the iterator dangling. The code is spent
        // before the checks below, so a retry with the right redirect URI or verifier fails too.
        const Grant granted = it->second;
        codes_.erase(it);  // single use
        if (granted.redirectURI != request.form["redirect_uri"]) return fail(400, "invalid_grant");
        // PKCE with S256: the hash of the verifier, in Base64URL, has to equal the challenge from
        // the authorization URL.
        if (!granted.challenge.empty() &&
            Base64URLEncode(SHA256(request.form["code_verifier"])) != granted.challenge) {
            return fail(400, "invalid_grant");
        }
        nlohmann::json claims{{"iss", Issuer()},   {"sub", "u-1"},          {"aud", kClientID},
                              {"exp", now_() + 300}, {"iat", now_()},          {"nonce", granted.nonce},
                              {"email", "pilot@example.test"}, {"name", "Test Pilot"}};
        // Runs before signing, so the edited claims carry a valid signature; it can also remove or
        // replace the standard ones.
        if (editClaims_) editClaims_(claims);
        if (!signing_.empty()) answer["id_token"] = Sign(signing_.front(), claims);
        if (answer.contains("id_token") && answer["id_token"].is_string()) lastIDToken_ = answer["id_token"];
    } else if (grant == "refresh_token") {
        const auto it = refreshTokens_.find(request.form["refresh_token"]);
        if (it == refreshTokens_.end()) return fail(400, "invalid_grant");
        // Without rotation the old refresh token stays valid and the answer names no new one, so
        // the client has to keep what it has. Neither kind of refresh returns an ID token.
        if (!rotateRefresh_) {
            lastAccess_ = answer["access_token"];
            reply = answer.dump();
            return;
        }
        // With rotation the old token ends here. A successor follows only if refresh tokens are
        // being issued; otherwise the client is left without one.
        refreshTokens_.erase(it);
    } else {
        return fail(400, "unsupported_grant_type");
    }
    if (issueRefresh_) {
        const std::string refresh = "refresh-token-" + std::to_string(++counter_);
        refreshTokens_[refresh] = true;
        answer["refresh_token"] = refresh;
        lastRefresh_ = refresh;
    }
    lastAccess_ = answer["access_token"];
    reply = answer.dump();
}

void FakeProvider::SetEndSession(std::string url) {
    std::lock_guard lock(mutex_);
    endSession_ = std::move(url);
}

void FakeProvider::SetRevocation(bool offered, int status) {
    std::lock_guard lock(mutex_);
    revocationOffered_ = offered;
    revocationStatus_ = status;
}
// Returns a copy made under the lock, so a test can read it while the server goes on recording.
std::vector<TokenRequest> FakeProvider::RevocationRequests() const {
    std::lock_guard lock(mutex_);
    return revocationRequests_;
}
bool FakeProvider::RefreshTokenValid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return refreshTokens_.contains(token);
}
std::vector<TokenRequest> FakeProvider::TokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}
int FakeProvider::KeySetFetches() const {
    std::lock_guard lock(mutex_);
    return keySetFetches_;
}
std::string FakeProvider::LastIDToken() const {
    std::lock_guard lock(mutex_);
    return lastIDToken_;
}
std::string FakeProvider::LastAccessToken() const {
    std::lock_guard lock(mutex_);
    return lastAccess_;
}
std::string FakeProvider::LastRefreshToken() const {
    std::lock_guard lock(mutex_);
    return lastRefresh_;
}

std::vector<std::pair<std::string, std::string>> QueryOf(const std::string& url) {
    const auto question = url.find('?');
    if (question == std::string::npos) return {};
    return DecodeForm(std::string_view(url).substr(question + 1));
}

// The first match counts. A missing key and an empty value both give an empty string, so callers
// cannot tell them apart.
std::string QueryValue(const std::string& url, const std::string& key) {
    for (const auto& [name, value] : QueryOf(url)) {
        if (name == key) return value;
    }
    return {};
}

}  // namespace oidc::testing
