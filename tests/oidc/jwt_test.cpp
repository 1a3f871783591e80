/*
 * Signs ID tokens with keys made in the test and checks that IDTokenVerifier accepts the good ones
 * and refuses the others with the right error. The fixture's FakeProvider publishes the key set,
 * and the verifier fetches it over HTTP through RemoteKeySet when it needs a key. A test therefore
 * sets the published keys first, then verifies, and may count the fetches. The last tests skip the
 * network and parse key sets directly, to check which keys are taken and what each may verify.
 */
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"
#include "oidc/verifier.hpp"
#include "support/latch.hpp"

namespace oidc {
namespace {

using testing::FakeProvider;
using testing::MakeKey;
using testing::Now;
using testing::Sign;
using testing::TestKey;

// Each name here must be known to both MakeKey and jwt::ParseAlgorithm: AllAlgorithms() uses the
// parsed result unchecked.
const std::vector<std::string> kAlgorithms{"RS256", "RS384", "RS512", "PS256", "PS384",
                                           "PS512", "ES256", "ES384", "ES512", "EdDSA"};

// One key per algorithm, made once: RSA key generation is slow under the sanitizers.
const std::map<std::string, TestKey>& Keys() {
    // A local static is set up once, on first use, even if several threads arrive together. The
    // key for "RS256" gets the kid "kid-RS256", which the cases further down rely on.
    static const auto keys = [] {
        std::map<std::string, TestKey> made;
        for (const auto& alg : kAlgorithms) made.emplace(alg, MakeKey(alg, "kid-" + alg));
        return made;
    }();
    return keys;
}

std::vector<jwt::Algorithm> AllAlgorithms() {
    std::vector<jwt::Algorithm> algorithms;
    for (const auto& alg : kAlgorithms) algorithms.push_back(*jwt::ParseAlgorithm(alg));
    return algorithms;
}

// Holds the provider and builds claims and verifiers that match it, so a test has to change only
// the part it is about.
class IDTokenVerification : public ::testing::Test {
protected:
    // Built anew at each call, so the times count from now: the token has 60 seconds left, enough
    // for a slow run.
    nlohmann::json Claims() const {
        return {{"iss", provider.Issuer()}, {"aud", "file-manager"}, {"sub", "u-1"}, {"exp", Now() + 60},
                {"iat", Now()},             {"nonce", "n"}};
    }
    IDTokenVerifier Verifier(std::vector<jwt::Algorithm> algorithms = AllAlgorithms()) {
        // Each call makes a new key set with nothing cached, so keys fetched by an earlier
        // verifier can't help a later one. A test about caching must keep one verifier.
        keySet = std::make_shared<RemoteKeySet>(provider.Issuer() + "/jwks", net::Perform);
        return IDTokenVerifier(provider.Issuer(), "file-manager", std::move(algorithms), keySet,
                               [] { return std::chrono::system_clock::now(); });
    }

    FakeProvider provider;
    std::shared_ptr<RemoteKeySet> keySet;
};

TEST_F(IDTokenVerification, AcceptsEveryAllowedAlgorithmAndRejectsATamperedSignatureOfEach) {
    std::vector<TestKey> published;
    for (const auto& [alg, key] : Keys()) published.push_back(key);
    // The signing list stays empty because the test signs the tokens itself. Only the published
    // list matters to the verifier.
    provider.SetKeys({}, published);
    auto verifier = Verifier();
    for (const auto& [alg, key] : Keys()) {
        const std::string token = Sign(key, Claims());
        auto verified = verifier.Verify(token, {});
        ASSERT_TRUE(verified) << alg << ": " << verified.error().message;
        EXPECT_EQ(verified->claims["sub"], "u-1");

        std::string tampered = token;
        // Changes the fifth character from the end, not the last, whose low bits may be padding.
        // An RSA signature of 256 bytes is 2048 bits, or 341 characters of 6 bits and 2 bits over,
        // so turning a final 'A' into 'B' would decode to the same bytes. The choice between 'A'
        // and 'B' makes sure that the character does change.
        tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
        auto refused = verifier.Verify(tampered, {});
        ASSERT_FALSE(refused) << alg;
        EXPECT_EQ(refused.error().message, "oidc: failed to verify signature: failed to verify id token signature") << alg;
    }
}

TEST_F(IDTokenVerification, ChecksFormIssuerAudienceTimesAlgorithmAndKeys) {
    const TestKey& rsa = Keys().at("RS256");
    const TestKey& ec = Keys().at("ES256");
    const TestKey& ed = Keys().at("EdDSA");
    // Finding a key by its kid isn't enough: the signature must fail against the published key of
    // the same name.
    const TestKey unpublished = MakeKey("ES256", "kid-ES256");  // same kid, other key
    // Takes fresh claims, applies one change and returns them, so the cases don't affect each
    // other.
    const auto edit = [&](auto change) {
        auto claims = Claims();
        change(claims);
        return claims;
    };
    // One token with the keys published for it and the algorithms allowed. Most cases leave the
    // latter at the default, which allows them all.
    struct Case {
        std::string name;
        std::string token;
        std::string error;  // "" for success; otherwise the start of the error text
        std::vector<TestKey> published;
        std::vector<jwt::Algorithm> allowed = AllAlgorithms();
    };
    std::vector<TestKey> one{rsa};
    // Holds keys of three types, so a token without a kid can be verified only if the right one is
    // picked from among them.
    std::vector<TestKey> several{ec, rsa, ed};
    // The same key pair with an empty kid. Sign() then leaves "kid" out of the header.
    const TestKey rsaWithoutKid{rsa.key, "", "RS256"};
    const TestKey ecWithoutKid{ec.key, "", "ES256"};
    // Apart from the valid ones, each case breaks one thing. A start time 240 seconds ahead passes
    // and one 360 seconds ahead fails, so clocks may differ by some minutes there, while an expiry
    // 2 seconds ago already fails. Time points of 64-bit nanoseconds hold about 9.22e9 seconds, so
    // 9.9e9 would overflow if converted directly and could turn a far future into a past. The
    // cases with swapped "alg" or "kid" make sure that the header alone can't choose how a key is
    // used.
    const std::vector<Case> cases{
        {"valid", Sign(rsa, Claims()), "", one},
        {"wrong issuer", Sign(rsa, edit([](auto& c) { c["iss"] = "http://127.0.0.1:1/realms/Kavlo"; })),
         "oidc: id token issued by a different provider", one},
        {"issuer with a trailing slash", Sign(rsa, edit([&](auto& c) { c["iss"] = provider.Issuer() + "/"; })),
         "oidc: id token issued by a different provider", one},
        {"aud list with file-manager", Sign(rsa, edit([](auto& c) { c["aud"] = {"api", "file-manager"}; })), "", one},
        {"aud list without file-manager", Sign(rsa, edit([](auto& c) { c["aud"] = {"api", "other"}; })),
         "oidc: expected audience \"file-manager\" got [\"api\",\"other\"]", one},
        {"aud of another client", Sign(rsa, edit([](auto& c) { c["aud"] = "other"; })), "oidc: expected audience", one},
        {"no aud", Sign(rsa, edit([](auto& c) { c.erase("aud"); })), "oidc: expected audience", one},
        {"expired", Sign(rsa, edit([](auto& c) { c["exp"] = Now() - 2; })), "oidc: token is expired", one},
        {"no exp", Sign(rsa, edit([](auto& c) { c.erase("exp"); })), "oidc: malformed jwt payload: no numeric \"exp\"", one},
        {"nbf 4 minutes ahead", Sign(rsa, edit([](auto& c) { c["nbf"] = Now() + 240; })), "", one},
        {"nbf 6 minutes ahead", Sign(rsa, edit([](auto& c) { c["nbf"] = Now() + 360; })),
         "oidc: current time", one},
        // Beyond what the clock's time points hold (the year 2262): still far future, or far past.
        {"exp in the year 2283", Sign(rsa, edit([](auto& c) { c["exp"] = 9.9e9; })), "", one},
        {"exp of 1e300 seconds", Sign(rsa, edit([](auto& c) { c["exp"] = 1e300; })), "", one},
        {"exp before the year -300", Sign(rsa, edit([](auto& c) { c["exp"] = -1.1e10; })), "oidc: token is expired", one},
        {"nbf in the year 2283", Sign(rsa, edit([](auto& c) { c["nbf"] = 9.9e9; })), "oidc: current time", one},
        {"alg none", testing::Unsigned({{"alg", "none"}, {"kid", "kid-RS256"}}, Claims()),
         "oidc: id token signed with unsupported algorithm", one},
        {"HS256 keyed with the public key", testing::SignHS256(rsa.JWK()["n"].get<std::string>(), Claims(), "kid-RS256"),
         "oidc: id token signed with unsupported algorithm", one},
        {"algorithm not allowed", Sign(ec, Claims()), "oidc: id token signed with unsupported algorithm", {ec},
         {jwt::Algorithm::RS256}},
        {"no kid, one key", Sign(rsaWithoutKid, Claims()), "", {rsaWithoutKid}},
        {"no kid, several keys", Sign(ecWithoutKid, Claims()), "", several},
        {"kid of no published key", Sign(TestKey{rsa.key, "gone", "RS256"}, Claims()), "oidc: failed to verify signature",
         several},
        {"same kid, other key", Sign(unpublished, Claims()), "oidc: failed to verify signature", several},
        {"EC token naming an RSA key", Sign(ec, Claims(), {{"kid", "kid-RS256"}}), "oidc: failed to verify signature", several},
        {"RS256 header over an ES256 key", Sign(ec, Claims(), {{"alg", "RS256"}}), "oidc: failed to verify signature", several},
        {"ES384 header on a P-256 key", Sign(TestKey{ec.key, "kid-ES256", "ES256"}, Claims(), {{"alg", "ES384"}}),
         "oidc: failed to verify signature", several},
        {"two parts", Sign(rsa, Claims()).substr(0, Sign(rsa, Claims()).rfind('.')), "oidc: malformed jwt", one},
        {"payload not JSON", "eyJhbGciOiJSUzI1NiJ9." + Base64URLEncode("not json") + ".AA", "oidc: malformed jwt payload",
         one},
        {"garbage", "...", "oidc: malformed jwt", one},
        {"critical extension", Sign(rsa, Claims(), {{"crit", {"b64"}}, {"b64", false}}),
         "oidc: malformed jwt: unsupported critical header", one},
    };
    for (const auto& test : cases) {
        provider.SetKeys({}, test.published);
        // A new verifier for each case: several cases publish different keys under the same kid,
        // and cached ones would spoil the result.
        auto verifier = Verifier(test.allowed);
        auto verified = verifier.Verify(test.token, {});
        if (test.error.empty()) {
            EXPECT_TRUE(verified) << test.name << ": " << verified.error().message;
        } else {
            ASSERT_FALSE(verified) << test.name;
            // Only the start is compared, so a case may leave out details such as the times in the
            // text.
            EXPECT_TRUE(verified.error().message.starts_with(test.error)) << test.name << ": " << verified.error().message;
            // A token is a credential and error texts tend to end up in logs, so the text must not
            // quote it.
            EXPECT_EQ(verified.error().message.find(test.token), std::string::npos) << test.name;
        }
    }
}

TEST_F(IDTokenVerification, KeyRotationCausesOneRefetchAndCachedKeysAreReused) {
    const TestKey& first = Keys().at("RS256");
    const TestKey& second = Keys().at("ES256");
    provider.SetKeys({}, {first});
    auto verifier = Verifier();
    // The first call fetches the key set, the second finds the kid in the cache: one fetch for two
    // tokens.
    ASSERT_TRUE(verifier.Verify(Sign(first, Claims()), {}));
    ASSERT_TRUE(verifier.Verify(Sign(first, Claims()), {}));
    EXPECT_EQ(provider.KeySetFetches(), 1);

    provider.SetKeys({}, {second});
    // The kid "kid-ES256" isn't among the cached keys, which forces a second fetch. The next call
    // uses the new keys, so four tokens cost two fetches in all.
    ASSERT_TRUE(verifier.Verify(Sign(second, Claims()), {}));
    ASSERT_TRUE(verifier.Verify(Sign(second, Claims()), {}));
    EXPECT_EQ(provider.KeySetFetches(), 2);
}

TEST_F(IDTokenVerification, SimultaneousFetchesOfTheKeySetAreJoined) {
    constexpr int kCallers = 6;
    provider.SetKeys({}, {Keys().at("ES256")});
    auto verifier = Verifier();
    const std::string token = Sign(Keys().at("ES256"), Claims());
    // Holds the threads back until all six have arrived, so that they ask for the keys at nearly
    // the same moment, while none are cached.
    testing_support::Latch start(kCallers);
    std::atomic<int> verified{0};
    {
        // The vector's scope joins the threads at its end, so the counts below are final. A caller
        // that comes late finds the keys cached, so one fetch is right in that case too.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                start.arrive_and_wait();
                if (verifier.Verify(token, {})) ++verified;
            });
        }
    }
    EXPECT_EQ(verified.load(), kCallers);
    EXPECT_EQ(provider.KeySetFetches(), 1);
}

TEST_F(IDTokenVerification, AKeySetThatCannotBeFetchedOrReadFailsTheVerification) {
    const std::string token = Sign(Keys().at("RS256"), Claims());
    // The start of the text tells where it failed. The first three replies fail as a fetch, by
    // status or by form. The fourth is a well-formed set whose single key has a number for "n":
    // that key is skipped, so the signature fails for want of a key. The last, 2 MiB of spaces, is
    // refused by the transfer itself, which is why its text goes on with "GET ".
    const std::vector<std::pair<std::pair<int, std::string>, std::string>> cases{
        {{500, "{}"}, "oidc: failed to verify signature: fetching keys: unexpected status code: 500"},
        {{200, "<html>"}, "oidc: failed to verify signature: fetching keys: jwks: not a JSON object"},
        {{200, R"({"keys":"none"})"}, "oidc: failed to verify signature: fetching keys: jwks: no \"keys\" array"},
        {{200, R"({"keys":[{"kty":"RSA","n":5,"e":"AQAB","kid":"kid-RS256"}]})"},
         "oidc: failed to verify signature: failed to verify id token signature"},
        {{200, std::string(2u << 20, ' ')}, "oidc: failed to verify signature: fetching keys: GET "},
    };
    for (const auto& [reply, error] : cases) {
        provider.SetKeySetReply(reply);
        auto verified = Verifier().Verify(token, {});
        ASSERT_FALSE(verified) << error;
        EXPECT_TRUE(verified.error().message.starts_with(error)) << verified.error().message;
    }
    // Once the provider answers again, the same verifier recovers.
    auto verifier = Verifier();
    // The provider still gives the last bad reply of the loop. This failure must not stick, as the
    // same verifier is used again once the real keys are back.
    ASSERT_FALSE(verifier.Verify(token, {}));
    provider.SetKeySetReply(std::nullopt);
    provider.SetKeys({}, {Keys().at("RS256")});
    EXPECT_TRUE(verifier.Verify(token, {}));
}

TEST(JWKS, UnusableKeysAreSkippedAndAMalformedSetIsAnError) {
    const auto rsa = Keys().at("RS256").JWK();
    auto shortRSA = MakeKey("RS256", "short").JWK();
    shortRSA["n"] = Base64URLEncode(std::string(128, '\x7f'));  // 1024 bits
    auto offCurve = Keys().at("ES256").JWK();
    // With y replaced by x, the coordinates no longer name a point on the curve, though each is
    // still a well-formed number.
    offCurve["y"] = offCurve["x"];
    const nlohmann::json document{{"keys",
                                   {rsa, shortRSA, offCurve, {{"kty", "oct"}, {"k", "c2VjcmV0"}},
                                    {{"kty", "EC"}, {"crv", "P-192"}, {"x", "AA"}, {"y", "AA"}}, "not a key", 42}}};
    auto keys = jwt::ParseJWKS(document.dump());
    ASSERT_TRUE(keys);
    // Of the seven entries only the first is usable. The others are too short, off the curve,
    // symmetric, on an unsupported curve or not objects at all, and none of them may make the
    // whole set fail.
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->front().kid, "kid-RS256");

    // Here the container itself is broken: no JSON, not an object, or no "keys" array. This is an
    // error, not an empty set, so that it can't pass for a provider without keys.
    for (const char* bad : {"", "[]", "{}", R"({"keys":{}})", "{\"keys\":[", "null"}) {
        EXPECT_FALSE(jwt::ParseJWKS(bad)) << bad;
    }
}

TEST(JWKS, AKeyMayOnlyVerifyTheAlgorithmItsTypeAndParametersAllow) {
    auto rsaJWK = Keys().at("RS256").JWK();
    auto rsa = *jwt::ParseJWK(rsaJWK);
    EXPECT_TRUE(jwt::KeyFits(rsa, jwt::Algorithm::RS256));
    // An RSA key that names no algorithm may be used with both paddings, RS and PS, and with each
    // hash size.
    EXPECT_TRUE(jwt::KeyFits(rsa, jwt::Algorithm::PS512));
    EXPECT_FALSE(jwt::KeyFits(rsa, jwt::Algorithm::ES256));
    EXPECT_FALSE(jwt::KeyFits(rsa, jwt::Algorithm::EdDSA));
    // Once the key names an algorithm, it is bound to it: PS256 is refused although the key type
    // would allow it.
    rsaJWK["alg"] = "RS256";
    EXPECT_FALSE(jwt::KeyFits(*jwt::ParseJWK(rsaJWK), jwt::Algorithm::PS256));
    // The "alg" still says RS256 and would fit, so this refusal can only come from "use": a key
    // meant for encryption doesn't verify signatures.
    rsaJWK["use"] = "enc";
    EXPECT_FALSE(jwt::KeyFits(*jwt::ParseJWK(rsaJWK), jwt::Algorithm::RS256));

    // For EC keys the curve settles the algorithm: P-384 goes with ES384, and ES256 is refused
    // although it is ECDSA too.
    const auto p384 = *jwt::ParseJWK(Keys().at("ES384").JWK());
    EXPECT_TRUE(jwt::KeyFits(p384, jwt::Algorithm::ES384));
    EXPECT_FALSE(jwt::KeyFits(p384, jwt::Algorithm::ES256));
    EXPECT_FALSE(jwt::KeyFits(p384, jwt::Algorithm::RS256));
    const auto ed = *jwt::ParseJWK(Keys().at("EdDSA").JWK());
    EXPECT_TRUE(jwt::KeyFits(ed, jwt::Algorithm::EdDSA));
    EXPECT_FALSE(jwt::KeyFits(ed, jwt::Algorithm::ES256));
}

}  // namespace
}  // namespace oidc
