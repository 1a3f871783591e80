#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oidc/token_source.hpp"
#include "oidc/token_client.hpp"
#include "test_support.hpp"

namespace oidc {
namespace {

using namespace std::chrono_literals;
using testing::JSONResponse;
using testing::ManualClock;

Token TokenExpiringIn(const ManualClock& clock, std::chrono::seconds in, std::string access = "at-old") {
    Token token;
    token.accessToken = std::move(access);
    token.expiry = clock.Now() + in;
    return token;
}

TEST(TokenExpiry, ATokenIsRenewedOnlyWhenItsExpiryMinusTenSecondsHasPassed) {
    struct Case {
        std::chrono::seconds expiresIn;
        bool renewed;
    };
    for (const auto& [expiresIn, renewed] : {Case{9s, true}, Case{11s, false}, Case{-60s, true}, Case{3600s, false}}) {
        ManualClock clock;
        int refreshes = 0;
        TokenSource source(TokenExpiringIn(clock, expiresIn), "rt-1",
                           [&](const std::string&) -> base::Result<Token> {
                               ++refreshes;
                               return TokenExpiringIn(clock, 3600s, "at-new");
                           },
                           clock.AsClock());
        auto token = source.GetToken();
        ASSERT_TRUE(token) << expiresIn.count();
        EXPECT_EQ(token->accessToken, renewed ? "at-new" : "at-old") << expiresIn.count();
        EXPECT_EQ(refreshes, renewed ? 1 : 0) << expiresIn.count();
    }
}

TEST(TokenExpiry, ATokenWithoutExpiryIsNeverRenewedButAnEmptyOneIs) {
    ManualClock clock;
    int refreshes = 0;
    Token forever;
    forever.accessToken = "at-forever";
    TokenSource source(forever, "rt-1", [&](const std::string&) -> base::Result<Token> {
        ++refreshes;
        return Token{};
    }, clock.AsClock());
    clock.Advance(std::chrono::hours(24 * 365 * 10));
    EXPECT_EQ(source.GetToken()->accessToken, "at-forever");
    EXPECT_EQ(refreshes, 0);

    TokenSource empty(Token{}, "rt-1", [&](const std::string&) -> base::Result<Token> {
        ++refreshes;
        return TokenExpiringIn(clock, 60s, "at-fresh");
    }, clock.AsClock());
    EXPECT_EQ(empty.GetToken()->accessToken, "at-fresh");
    EXPECT_EQ(refreshes, 1);
}

TEST(TokenSourceRenewal, TheNextRenewalSendsTheRotatedRefreshTokenOrKeepsTheOldOne) {
    ManualClock clock;
    std::vector<std::string> sent;
    std::vector<std::string> replies{"", "rt-2", ""};  // refresh token of each reply, "" for none
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string& refreshToken) -> base::Result<Token> {
        Token token = TokenExpiringIn(clock, 60s, "at-" + std::to_string(sent.size()));
        token.refreshToken = replies.at(sent.size());
        sent.push_back(refreshToken);
        return token;
    }, clock.AsClock());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(source.GetToken());
        clock.Advance(60s);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"rt-1", "rt-1", "rt-2"}));
}

TEST(TokenSourceRenewal, AFailedRenewalKeepsTheTokenAndTheNextCallTriesAgain) {
    ManualClock clock;
    int calls = 0;
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> base::Result<Token> {
        if (++calls == 1) return base::Fail("oauth2: \"invalid_grant\"");
        return TokenExpiringIn(clock, 60s, "at-new");
    }, clock.AsClock());
    auto failed = source.GetToken();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "oauth2: \"invalid_grant\"");
    EXPECT_EQ(source.GetToken()->accessToken, "at-new");
    EXPECT_EQ(calls, 2);
}

TEST(TokenSourceRenewal, ConcurrentCallersOfAnExpiredTokenShareOneRefresh) {
    constexpr int kCallers = 8;
    ManualClock clock;
    std::atomic<int> refreshes{0};
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> base::Result<Token> {
        ++refreshes;
        return TokenExpiringIn(clock, 3600s, "at-new");
    }, clock.AsClock());
    std::latch start(kCallers);
    std::vector<std::string> results(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(i)] = source.GetToken()->accessToken;
            });
        }
    }
    EXPECT_EQ(refreshes.load(), 1);
    for (const auto& result : results) EXPECT_EQ(result, "at-new");
}

TEST(TokenReply, IsReadAsJSONOrFormAndRefusedWhenMalformed) {
    const TimePoint now(std::chrono::seconds(1'800'000'000));
    struct Case {
        const char* name;
        net::Response response;
        const char* error;  // nullptr: success
        std::optional<std::chrono::seconds> expiresIn = std::nullopt;
    };
    const Case cases[] = {
        {"json", JSONResponse(200, R"({"access_token":"a","token_type":"Bearer","expires_in":60,"id_token":"x"})"), nullptr,
         60s},
        {"form", {200, {{"Content-Type", "application/x-www-form-urlencoded"}}, "access_token=a&expires_in=30"}, nullptr, 30s},
        {"expires_in as text", JSONResponse(200, R"({"access_token":"a","expires_in":"45"})"), nullptr, 45s},
        {"no expires_in", JSONResponse(200, R"({"access_token":"a"})"), nullptr},
        {"zero expires_in", JSONResponse(200, R"({"access_token":"a","expires_in":0})"), nullptr},
        {"huge expires_in", JSONResponse(200, R"({"access_token":"a","expires_in":1e300})"), nullptr, 1'000'000'000s},
        {"error with 200", JSONResponse(200, R"({"access_token":"a","error":"invalid_grant"})"), "oauth2: \"invalid_grant\""},
        {"error with 400", JSONResponse(400, R"({"error":"invalid_grant","error_description":"used"})"),
         "oauth2: \"invalid_grant\" \"used\""},
        {"500 not json", JSONResponse(500, "<html>oops</html>"), "oauth2: cannot fetch token: unexpected status code: 500"},
        {"200 not json", JSONResponse(200, "<html>"), "oauth2: cannot parse token reply: not a JSON object"},
        {"200 array", JSONResponse(200, "[1,2]"), "oauth2: cannot parse token reply: not a JSON object"},
        {"no access token", JSONResponse(200, R"({"token_type":"Bearer"})"), "oauth2: server response missing access_token"},
        {"access token a number", JSONResponse(200, R"({"access_token":5})"),
         "oauth2: cannot parse token reply: \"access_token\" is not a string"},
        {"expires_in an object", JSONResponse(200, R"({"access_token":"a","expires_in":{}})"),
         "oauth2: cannot parse token reply: \"expires_in\" is not a number"},
        {"expires_in garbage", JSONResponse(200, R"({"access_token":"a","expires_in":"soon"})"),
         "oauth2: cannot parse token reply: \"expires_in\" is not a number"},
    };
    for (const auto& test : cases) {
        auto token = ParseTokenResponse(test.response, now);
        if (test.error) {
            ASSERT_FALSE(token) << test.name;
            EXPECT_EQ(token.error().message, test.error) << test.name;
            continue;
        }
        ASSERT_TRUE(token) << test.name << ": " << token.error().message;
        EXPECT_EQ(token->accessToken, "a") << test.name;
        if (test.expiresIn) {
            ASSERT_TRUE(token->expiry) << test.name;
            EXPECT_EQ(*token->expiry - now, *test.expiresIn) << test.name;
        } else {
            EXPECT_FALSE(token->expiry) << test.name;
        }
    }
}

// A token endpoint played by the test: records requests, answers by the credentials' place.
struct ScriptedEndpoint {
    bool acceptBasic = true;
    bool acceptForm = true;
    std::mutex mutex;
    std::vector<net::Request> requests;

    Transport AsTransport() {
        return [this](const net::Request& request) -> base::Result<net::Response> {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            bool basic = false;
            for (const auto& header : request.headers) basic |= header.name == "Authorization";
            const bool form = request.body.find("client_secret=") != std::string::npos;
            if ((basic && acceptBasic) || (!basic && form && acceptForm)) {
                return JSONResponse(200, R"({"access_token":"at","token_type":"Bearer"})");
            }
            return JSONResponse(401, R"({"error":"invalid_client"})");
        };
    }
};

Config TestConfig() {
    Config config;
    config.clientID = "file-manager";
    config.clientSecret = "s3cret:with&odd=chars";
    config.redirectURL = "http://127.0.0.1:5556/auth/callback";
    config.endpoint.tokenURL = "http://127.0.0.1:1/token";
    return config;
}

TEST(ClientAuthentication, BasicIsTriedFirstAndFormCredentialsAreRememberedPerEndpoint) {
    struct Case {
        const char* name;
        bool acceptBasic, acceptForm;
        std::vector<int> requestsPerCall;  // for exchange, exchange, refresh
        bool succeeds;
    };
    const Case cases[] = {
        {"basic works", true, false, {1, 1, 1}, true},
        {"form only", false, true, {2, 1, 1}, true},
        {"neither", false, false, {2, 2, 2}, false},
    };
    for (const auto& test : cases) {
        ScriptedEndpoint endpoint;
        endpoint.acceptBasic = test.acceptBasic;
        endpoint.acceptForm = test.acceptForm;
        ManualClock clock;
        TokenClient client(TestConfig(), endpoint.AsTransport(), clock.AsClock(), std::make_shared<AuthStyleCache>());
        std::vector<int> counts;
        std::size_t before = 0;
        for (int call = 0; call < 3; ++call) {
            auto token = call < 2 ? client.Exchange("code", "verifier", {}) : client.Refresh("rt", {});
            EXPECT_EQ(token.has_value(), test.succeeds) << test.name;
            counts.push_back(static_cast<int>(endpoint.requests.size() - before));
            before = endpoint.requests.size();
        }
        EXPECT_EQ(counts, test.requestsPerCall) << test.name;
    }
}

TEST(ClientAuthentication, CredentialsAreFormEncodedInTheBasicHeaderAndTheFormCarriesTheGrant) {
    ScriptedEndpoint endpoint;
    endpoint.acceptBasic = false;
    ManualClock clock;
    TokenClient client(TestConfig(), endpoint.AsTransport(), clock.AsClock(), std::make_shared<AuthStyleCache>());
    ASSERT_TRUE(client.Exchange("the code", "the-verifier", {}));
    ASSERT_EQ(endpoint.requests.size(), 2u);
    const auto& basic = endpoint.requests[0];
    EXPECT_EQ(basic.method, "POST");
    EXPECT_EQ(basic.url, "http://127.0.0.1:1/token");
    bool sawContentType = false;
    for (const auto& header : basic.headers) {
        if (header.name == "Authorization") {
            EXPECT_EQ(header.value, "Basic " + Base64Encode("file-manager:s3cret%3Awith%26odd%3Dchars"));
        }
        sawContentType |= header.name == "Content-Type" && header.value == "application/x-www-form-urlencoded";
    }
    EXPECT_TRUE(sawContentType);
    EXPECT_EQ(basic.body,
              "code=the+code&code_verifier=the-verifier&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A5556%2Fauth%2Fcallback");
    EXPECT_EQ(endpoint.requests[1].body,
              "client_id=file-manager&client_secret=s3cret%3Awith%26odd%3Dchars&code=the+code&code_verifier=the-verifier&"
              "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5556%2Fauth%2Fcallback");
}

}  // namespace
}  // namespace oidc
