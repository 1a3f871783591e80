// The ID token and the provider's key set: a key set document, a NUL, then a compact JWS. Every
// algorithm is tried against every key, and the whole check of the sign-in runs on the token.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "input.hpp"
#include "oidc/jwt.hpp"
#include "oidc/verifier.hpp"

namespace {

constexpr oidc::jwt::Algorithm kEveryAlgorithm[] = {
    oidc::jwt::Algorithm::RS256, oidc::jwt::Algorithm::RS384, oidc::jwt::Algorithm::RS512, oidc::jwt::Algorithm::PS256,
    oidc::jwt::Algorithm::PS384, oidc::jwt::Algorithm::PS512, oidc::jwt::Algorithm::ES256, oidc::jwt::Algorithm::ES384,
    oidc::jwt::Algorithm::ES512, oidc::jwt::Algorithm::EdDSA};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [keySet, token] = fuzz::SplitAtNul(fuzz::Text(data, size));

    const auto keys = oidc::jwt::ParseJWKS(keySet);
    const auto jws = oidc::jwt::ParseCompact(token);
    (void)oidc::jwt::ParseAlgorithm(jws ? jws->alg : std::string(token.substr(0, 16)));
    if (keys && jws) {
        for (const auto& key : *keys) {
            for (const auto algorithm : kEveryAlgorithm) {
                if (oidc::jwt::KeyFits(key, algorithm)) (void)oidc::jwt::Verify(key, algorithm, jws->signingInput, jws->signature);
                // A key of the wrong kind must be refused, never crash the check.
                (void)oidc::jwt::Verify(key, algorithm, jws->signingInput, jws->signature);
            }
        }
    }

    // The verifier as the sign-in uses it, with this key set as the provider's reply.
    const std::string document(keySet);
    auto remote = std::make_shared<oidc::RemoteKeySet>("http://127.0.0.1:9/keys", [document](const net::Request&) {
        return base::Result<net::Response>(net::Response{200, {}, document});
    });
    const oidc::IDTokenVerifier verifier(
        "http://127.0.0.1:9/realms/test", "file-manager",
        std::vector<oidc::jwt::Algorithm>(std::begin(kEveryAlgorithm), std::end(kEveryAlgorithm)), remote,
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); });
    (void)verifier.Verify(std::string(token), std::stop_token());
    return 0;
}
