#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace oidc::jwt {

// The asymmetric JWS algorithms the program accepts. "none" and the HMAC family are absent on
// purpose: a public key must never serve as a shared secret.
enum class Algorithm { RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, ES512, EdDSA };

[[nodiscard]] std::optional<Algorithm> ParseAlgorithm(std::string_view name);
[[nodiscard]] std::string_view Name(Algorithm algorithm);

// One JWS in compact serialisation, decoded but not verified.
struct JWS {
    std::string signingInput;  // "<header>.<payload>" as received
    nlohmann::json header;
    std::string payload;    // decoded bytes, as received
    std::string signature;  // decoded bytes
    std::string alg;
    std::optional<std::string> kid;
};

// Splits and decodes a compact JWS; the header must be a JSON object with a text "alg".
[[nodiscard]] base::Result<JWS> ParseCompact(std::string_view token);

// A public key from a JSON Web Key. Cheap to copy; safe to use from several threads at once.
struct PublicKey {
    std::shared_ptr<EVP_PKEY> key;
    std::string kty;  // "RSA", "EC", "OKP"
    std::string crv;  // EC and OKP only
    std::string kid;
    std::string alg;  // empty when the key names none
    std::string use;  // empty when the key names none
};

// Builds a key from one JWK (RSA with n/e, EC P-256/P-384/P-521 with x/y, OKP Ed25519/Ed448 with x).
[[nodiscard]] base::Result<PublicKey> ParseJWK(const nlohmann::json& jwk);

// Parses a JWK Set document. Keys that cannot be used are skipped, as RFC 7517 asks; a document
// that is not an object with a "keys" array is an error.
[[nodiscard]] base::Result<std::vector<PublicKey>> ParseJWKS(std::string_view document);

// Whether the key may verify that algorithm: the key type and curve must fit the algorithm
// (no RSA key for ES256, no P-384 key for ES256, ...), and "alg"/"use" must agree when present.
[[nodiscard]] bool KeyFits(const PublicKey& key, Algorithm algorithm);

// Verifies the signature over the signing input. False for any mismatch, also of key and algorithm.
[[nodiscard]] bool Verify(const PublicKey& key, Algorithm algorithm, std::string_view signingInput,
                          std::string_view signature);

}  // namespace oidc::jwt
