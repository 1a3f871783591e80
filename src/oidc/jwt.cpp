/*
 * Parses compact JWS tokens and JSON Web Keys and checks signatures with OpenSSL. ParseCompact and
 * ParseJWKS only decode, so a token's content counts as verified only once Verify has returned
 * true for it. ParseJWK picks a builder by key type and wraps the result in a shared EVP_PKEY.
 * Verify first asks KeyFits whether key and algorithm belong together, then sets digest and
 * padding for the algorithm's family. The tables at the top are constant, and no other state is
 * shared.
 */
#include "oidc/jwt.hpp"

#include <array>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "oidc/encoding.hpp"

namespace oidc::jwt {
namespace {

// One overload per OpenSSL type, so Owned<T> picks the matching free function, and a type without
// an overload does not compile.
struct Deleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Takes over the caller's reference to the key, which the caller must not free afterwards.
std::shared_ptr<EVP_PKEY> share(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

// Read in both directions, by ParseAlgorithm and by Name. A name that is not listed, such as
// "none" or "HS256", cannot become an Algorithm. The array size has to grow with the list.
constexpr std::array<std::pair<Algorithm, std::string_view>, 10> kNames{{
    {Algorithm::RS256, "RS256"},
    {Algorithm::RS384, "RS384"},
    {Algorithm::RS512, "RS512"},
    {Algorithm::PS256, "PS256"},
    {Algorithm::PS384, "PS384"},
    {Algorithm::PS512, "PS512"},
    {Algorithm::ES256, "ES256"},
    {Algorithm::ES384, "ES384"},
    {Algorithm::ES512, "ES512"},
    {Algorithm::EdDSA, "EdDSA"},
}};

enum class Family { RSA, PSS, ECDSA, EdDSA };

// There is no default label, so the compiler can warn when a new Algorithm has no case; EdDSA
// leaves the switch for the final return.
Family familyOf(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::RS256:
        case Algorithm::RS384:
        case Algorithm::RS512: return Family::RSA;
        case Algorithm::PS256:
        case Algorithm::PS384:
        case Algorithm::PS512: return Family::PSS;
        case Algorithm::ES256:
        case Algorithm::ES384:
        case Algorithm::ES512: return Family::ECDSA;
        case Algorithm::EdDSA: break;
    }
    return Family::EdDSA;
}

const EVP_MD* digestOf(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::RS256:
        case Algorithm::PS256:
        case Algorithm::ES256: return EVP_sha256();
        case Algorithm::RS384:
        case Algorithm::PS384:
        case Algorithm::ES384: return EVP_sha384();
        case Algorithm::RS512:
        case Algorithm::PS512:
        case Algorithm::ES512: return EVP_sha512();
        case Algorithm::EdDSA: break;
    }
    // For EdDSA null is the right value, not a failure: the scheme has its hash built in, and
    // OpenSSL expects no digest to be named.
    return nullptr;
}

struct Curve {
    std::string_view jwkName;
    const char* opensslName;
    std::size_t size;  // bytes of one coordinate
};
// A P-521 coordinate takes 66 bytes, since 65 bytes hold only 520 bits.
constexpr std::array<Curve, 3> kCurves{{{"P-256", "prime256v1", 32}, {"P-384", "secp384r1", 48}, {"P-521", "secp521r1", 66}}};

const Curve* curveOf(std::string_view name) {
    for (const auto& curve : kCurves) {
        if (curve.jwkName == name) return &curve;
    }
    return nullptr;
}

// Each ES algorithm belongs to exactly one curve; the others have none and give an empty view.
std::string_view curveFor(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::ES256: return "P-256";
        case Algorithm::ES384: return "P-384";
        case Algorithm::ES512: return "P-521";
        default: return {};
    }
}

base::Result<std::string> member(const nlohmann::json& jwk, const char* name) {
    const auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) return base::Fail(std::string("jwk: missing \"") + name + "\"");
    auto decoded = Base64URLDecode(it->get_ref<const std::string&>());
    // An empty value is refused as well, so callers get at least one byte.
    if (!decoded || decoded->empty()) return base::Fail(std::string("jwk: bad \"") + name + "\"");
    return std::move(*decoded);
}

std::string optionalText(const nlohmann::json& jwk, const char* name) {
    const auto it = jwk.find(name);
    return it != jwk.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a public key from the collected parameters. The builder stays with the caller, while the
// parameter array made from it is released here.
base::Result<std::shared_ptr<EVP_PKEY>> fromData(const char* type, OSSL_PARAM_BLD* builder) {
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return base::Fail(std::string("jwk: unusable ") + type + " key");
    }
    return share(key);
}

base::Result<std::shared_ptr<EVP_PKEY>> rsaKey(const nlohmann::json& jwk) {
    auto n = member(jwk, "n");
    if (!n) return tl::unexpected(n.error());
    auto e = member(jwk, "e");
    if (!e) return tl::unexpected(e.error());
    // JWK integers are big-endian, as BN_bin2bn expects: the common exponent "AQAB" decodes to the
    // bytes 1, 0, 1, which is 65537.
    Owned<BIGNUM> modulus(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr));
    Owned<BIGNUM> exponent(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr));
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    // The builder stores references to the numbers, so modulus and exponent must stay alive until
    // fromData has converted it.
    if (!modulus || !exponent || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
        return base::Fail("jwk: unusable RSA key");
    }
    auto key = fromData("RSA", builder.get());
    if (!key) return key;
    // RFC 7518 section 3.3: RSA keys shorter than 2048 bits must not be used.
    if (EVP_PKEY_get_bits(key->get()) < 2048) return base::Fail("jwk: RSA key shorter than 2048 bits");
    return key;
}

base::Result<std::shared_ptr<EVP_PKEY>> ecKey(const nlohmann::json& jwk, const Curve& curve) {
    auto x = member(jwk, "x");
    if (!x) return tl::unexpected(x.error());
    auto y = member(jwk, "y");
    if (!y) return tl::unexpected(y.error());
    // Coordinates keep their leading zeros. A shorter one would move the border between X and Y in
    // the joined point below.
    if (x->size() != curve.size || y->size() != curve.size) return base::Fail("jwk: EC coordinates of the wrong length");
    // 0x04 marks an uncompressed point, followed by X and Y: 65 bytes in all for P-256. The string
    // must outlive fromData because the builder only refers to it.
    const std::string point = '\x04' + *x + *y;
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.opensslName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return base::Fail("jwk: unusable EC key");
    }
    auto key = fromData("EC", builder.get());
    if (!key) return key;
    // The point must lie on the curve (invalid-curve attacks).
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return base::Fail("jwk: EC point not on the curve");
    return key;
}

base::Result<std::shared_ptr<EVP_PKEY>> okpKey(const nlohmann::json& jwk, std::string_view crv) {
    auto x = member(jwk, "x");
    if (!x) return tl::unexpected(x.error());
    // ParseJWK lets only the two Edwards curves through, so anything other than "Ed25519" means
    // Ed448 here.
    const int type = crv == "Ed25519" ? EVP_PKEY_ED25519 : EVP_PKEY_ED448;
    const std::size_t size = crv == "Ed25519" ? 32 : 57;
    if (x->size() != size) return base::Fail("jwk: OKP key of the wrong length");
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(type, nullptr, reinterpret_cast<const unsigned char*>(x->data()), x->size());
    if (key == nullptr) return base::Fail("jwk: unusable OKP key");
    return share(key);
}

// JWS carries ECDSA signatures as R || S of fixed length; OpenSSL wants DER.
std::optional<std::string> ecdsaToDER(std::string_view signature, std::size_t coordinate) {
    // For P-256 that is exactly 64 bytes, R in the first 32 and S in the last 32.
    if (signature.size() != 2 * coordinate) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(coordinate), nullptr);
    BIGNUM* s = BN_bin2bn(bytes + coordinate, static_cast<int>(coordinate), nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds, so until then they
    // must be freed by hand. BN_free accepts null, which covers a half-failed allocation.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output itself, hence the OPENSSL_free
    // after copying. The length varies because DER integers drop leading zeros.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::optional<Algorithm> ParseAlgorithm(std::string_view name) {
    for (const auto& [algorithm, text] : kNames) {
        if (text == name) return algorithm;
    }
    return std::nullopt;
}

std::string_view Name(Algorithm algorithm) {
    for (const auto& [candidate, text] : kNames) {
        if (candidate == algorithm) return text;
    }
    return {};
}

base::Result<JWS> ParseCompact(std::string_view token) {
    const auto first = token.find('.');
    // Without a first dot the search is skipped, because npos + 1 wraps to 0 and would start again
    // at the beginning.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return base::Fail("malformed jwt, expected 3 parts");
    }
    auto header = Base64URLDecode(token.substr(0, first));
    // With dots at 4 and 9, the payload starts at 5 and is 9 - 4 - 1 = 4 characters long.
    auto payload = Base64URLDecode(token.substr(first + 1, second - first - 1));
    auto signature = Base64URLDecode(token.substr(second + 1));
    if (!header || !payload || !signature) return base::Fail("malformed jwt: bad base64url encoding");
    JWS jws;
    jws.header = nlohmann::json::parse(*header, nullptr, false);
    if (!jws.header.is_object()) return base::Fail("malformed jwt: header is not a JSON object");
    const auto alg = jws.header.find("alg");
    if (alg == jws.header.end() || !alg->is_string()) return base::Fail("malformed jwt: no \"alg\" in header");
    // Kept as text and not checked against the supported algorithms here; ParseAlgorithm does that
    // mapping.
    jws.alg = alg->get<std::string>();
    // No extension is understood, so a critical one cannot be honoured (RFC 7515 section 4.1.11).
    if (jws.header.contains("crit")) return base::Fail("malformed jwt: unsupported critical header");
    if (const auto kid = jws.header.find("kid"); kid != jws.header.end()) {
        if (!kid->is_string()) return base::Fail("malformed jwt: \"kid\" is not a string");
        jws.kid = kid->get<std::string>();
    }
    // The signature covers the encoded text as received, including the dot between header and
    // payload. Encoding the parsed JSON again could give other bytes.
    jws.signingInput = std::string(token.substr(0, second));
    jws.payload = std::move(*payload);
    jws.signature = std::move(*signature);
    return jws;
}

base::Result<PublicKey> ParseJWK(const nlohmann::json& jwk) {
    if (!jwk.is_object()) return base::Fail("jwk: not an object");
    PublicKey key;
    // A descriptive member that is absent or not a string becomes "", which KeyFits reads as no
    // restriction for "use" and "alg".
    key.kty = optionalText(jwk, "kty");
    key.crv = optionalText(jwk, "crv");
    key.kid = optionalText(jwk, "kid");
    key.alg = optionalText(jwk, "alg");
    key.use = optionalText(jwk, "use");
    // Starts out as the error, so a key type that none of the branches below handles falls through
    // to it.
    base::Result<std::shared_ptr<EVP_PKEY>> made = base::Fail("jwk: unsupported key type \"" + key.kty + "\"");
    if (key.kty == "RSA") {
        // A curve has no meaning for RSA, so a stray one is not carried along.
        key.crv.clear();
        made = rsaKey(jwk);
    } else if (key.kty == "EC") {
        const Curve* curve = curveOf(key.crv);
        made = curve ? ecKey(jwk, *curve) : base::Fail("jwk: unsupported curve \"" + key.crv + "\"");
    } else if (key.kty == "OKP") {
        made = key.crv == "Ed25519" || key.crv == "Ed448" ? okpKey(jwk, key.crv)
                                                          : base::Fail("jwk: unsupported curve \"" + key.crv + "\"");
    }
    if (!made) return tl::unexpected(made.error());
    key.key = std::move(*made);
    return key;
}

base::Result<std::vector<PublicKey>> ParseJWKS(std::string_view document) {
    const auto json = nlohmann::json::parse(document, nullptr, false);
    if (!json.is_object()) return base::Fail("jwks: not a JSON object");
    const auto keys = json.find("keys");
    if (keys == json.end() || !keys->is_array()) return base::Fail("jwks: no \"keys\" array");
    std::vector<PublicKey> parsed;
    for (const auto& jwk : *keys) {
        // A key that cannot be used is skipped so that it does not block the others. The result
        // may therefore be empty without an error.
        if (auto key = ParseJWK(jwk)) parsed.push_back(std::move(*key));
    }
    return parsed;
}

bool KeyFits(const PublicKey& key, Algorithm algorithm) {
    if (!key.key) return false;
    if (!key.use.empty() && key.use != "sig") return false;
    // A key marked "RS256" does not serve PS256, although both use RSA keys.
    if (!key.alg.empty() && key.alg != Name(algorithm)) return false;
    switch (familyOf(algorithm)) {
        case Family::RSA:
        case Family::PSS: return key.kty == "RSA" && EVP_PKEY_get_base_id(key.key.get()) == EVP_PKEY_RSA;
        case Family::ECDSA:
            // The curve has to match too: ES256 with a P-384 key is refused.
            return key.kty == "EC" && key.crv == curveFor(algorithm) && EVP_PKEY_get_base_id(key.key.get()) == EVP_PKEY_EC;
        case Family::EdDSA: {
            const int id = EVP_PKEY_get_base_id(key.key.get());
            return key.kty == "OKP" && (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448);
        }
    }
    return false;
}

bool Verify(const PublicKey& key, Algorithm algorithm, std::string_view signingInput, std::string_view signature) {
    // Keeps the algorithm a token names from being applied to a key of another kind, and
    // guarantees a non-null key for the calls below.
    if (!KeyFits(key, algorithm)) return false;
    std::string der;
    if (familyOf(algorithm) == Family::ECDSA) {
        const Curve* curve = curveOf(key.crv);
        auto converted = curve ? ecdsaToDER(signature, curve->size) : std::nullopt;
        if (!converted) return false;
        der = std::move(*converted);
        // The view now points into der, which is declared outside this block so that it lives
        // until the final check.
        signature = der;
    }
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    if (!md || EVP_DigestVerifyInit(md.get(), &pctx, digestOf(algorithm), nullptr, key.key.get()) != 1) return false;
    // Padding can only be set after the init call, which creates pctx. PSS also fixes the salt to
    // the digest length, 32 bytes for PS256.
    if (familyOf(algorithm) == Family::PSS) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1) {
            return false;
        }
    } else if (familyOf(algorithm) == Family::RSA) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
    }
    // Only 1 means a valid signature; 0 and negative values are failures. The one-shot call also
    // suits Ed25519 and Ed448, which OpenSSL does not verify in streamed pieces.
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
}

}  // namespace oidc::jwt
