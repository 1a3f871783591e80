#include <algorithm>
#include <latch>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_provider.hpp"
#include "oidc/oidc.hpp"
#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"
#include "session_access.hpp"
#include "test_support.hpp"

namespace oidc {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::QueryOf;
using testing::QueryValue;

constexpr const char* kPlain = "text/plain; charset=utf-8";

// The callback server of a record against a fake provider, driven like the web view would.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        provider.SetClock([now = clock.AsClock()] {
            return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        });
        record = Started(shell);
    }
    void TearDown() override { record.reset(); }  // stops the server before the shell goes

    Options MakeOptions() {
        Options options;
        options.issuer = provider.Issuer();
        options.clientID = FakeProvider::kClientID;
        options.clientSecret = FakeProvider::kClientSecret;
        options.callbackPort = 0;
        options.pageOrigin = pageOrigin;
        options.clock = clock.AsClock();
        options.transport = net::Perform;
        return options;
    }
    std::shared_ptr<OIDC> Started(shell::HeadlessShell& on) {
        auto made = std::make_shared<OIDC>(shell::Context(on), MakeOptions());
        auto started = made->Start();
        EXPECT_TRUE(started) << started.error().message;
        return made;
    }

    net::Response Request(const std::string& method, const std::string& target, const OIDC* on = nullptr) {
        net::Request request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string((on ? on : record.get())->Port()) + target;
        auto response = net::Perform(request);
        EXPECT_TRUE(response) << response.error().message;
        return response ? *response : net::Response{};
    }
    net::Response Get(const std::string& target, const OIDC* on = nullptr) { return Request("GET", target, on); }

    // Visits "/" and returns the authorization URL it redirects to.
    std::string BeginSignIn(const OIDC* on = nullptr) {
        const auto response = Get("/", on);
        EXPECT_EQ(response.status, 302);
        return response.HeaderValue("Location").value_or("");
    }
    static std::string CallbackTarget(const std::string& code, const std::string& state) {
        return "/auth/callback?code=" + QueryEscape(code) + "&state=" + QueryEscape(state);
    }
    // The whole round trip: "/", the provider's sign-in, the callback.
    net::Response SignInFully(const OIDC* on = nullptr) {
        const std::string authorization = BeginSignIn(on);
        const std::string code = provider.Authorize(authorization);
        return Get(CallbackTarget(code, QueryValue(authorization, "state")), on);
    }
    static void ExpectPlain(const net::Response& response, long status, const std::string& message) {
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, message + "\n");
        EXPECT_EQ(response.HeaderValue("Content-Type"), kPlain);
    }

    FakeProvider provider;
    testing::ManualClock clock{std::chrono::system_clock::now()};
    std::string pageOrigin = "http://localhost:34115";
    shell::HeadlessShell shell;
    std::shared_ptr<OIDC> record;
};

TEST_F(SignIn, TheRootRedirectsToTheProviderWithTheSixParametersInOrderThenPKCE) {
    const std::string location = BeginSignIn();
    ASSERT_TRUE(location.starts_with(provider.Issuer() + "/auth?client_id=")) << location;
    std::vector<std::string> keys;
    for (const auto& [key, value] : QueryOf(location)) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "nonce", "redirect_uri", "response_type", "scope", "state",
                                              "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(QueryValue(location, "client_id"), "file-manager");
    EXPECT_EQ(QueryValue(location, "redirect_uri"), "http://127.0.0.1:" + std::to_string(record->Port()) + "/auth/callback");
    EXPECT_EQ(QueryValue(location, "response_type"), "code");
    EXPECT_NE(location.find("&scope=openid+profile+email&"), std::string::npos);
    EXPECT_EQ(QueryValue(location, "code_challenge_method"), "S256");
    EXPECT_EQ(QueryValue(location, "code_challenge").size(), 43u);
    for (const char* key : {"state", "nonce"}) {
        const auto value = QueryValue(location, key);
        EXPECT_EQ(value.size(), 22u) << key;
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(QueryValue(location, "state"), QueryValue(BeginSignIn(), "state"));
}

TEST_F(SignIn, AnAuthorizationEndpointWithAQueryGetsTheParametersAfterAnAmpersand) {
    provider.SetAuthorizationEndpoint(provider.Issuer() + "/auth?prompt=login");
    shell::HeadlessShell other;
    auto second = Started(other);
    const std::string location = BeginSignIn(second.get());
    EXPECT_TRUE(location.starts_with(provider.Issuer() + "/auth?prompt=login&client_id=file-manager&nonce=")) << location;
}

TEST_F(SignIn, EveryOtherPathAndMethodStartsASignIn) {
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/favicon.ico"}, {"GET", "/auth/callback/"}, {"GET", "/auth"}, {"POST", "/"}, {"DELETE", "/x"},
             {"GET", "/%0a"}}) {
        const auto response = Request(method, target);
        EXPECT_EQ(response.status, 302) << method << " " << target;
        EXPECT_TRUE(response.HeaderValue("Location").value_or("").starts_with(provider.Issuer() + "/auth?"))
            << method << " " << target;
    }
}

TEST_F(SignIn, TheServerAnswersOnTheIPv6LoopbackToo) {
    const auto logs = shell.Logs();
    if (std::any_of(logs.begin(), logs.end(),
                    [](const auto& line) { return line.text.starts_with("callback server: cannot listen on [::1]"); })) {
        GTEST_SKIP() << "this system has no IPv6 loopback";
    }
    net::Request request;
    request.url = "http://[::1]:" + std::to_string(record->Port()) + "/";
    auto response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
}

TEST_F(SignIn, ASuccessfulCallbackStoresTheSessionAndReturnsToThePages) {
    const auto response = SignInFully();
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.HeaderValue("Location"), "http://localhost:34115/");
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_EQ(record->GetEmail(), "pilot@example.test");
    EXPECT_EQ(record->GetName(), "Test Pilot");
    EXPECT_EQ(record->GetAccessToken(), provider.LastAccessToken());
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Debug, "Received ID token"));
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Debug, "Received OAuth2 token"));

    // PKCE: the exchange proved the verifier behind the challenge of the redirect.
    const auto requests = provider.TokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].form.at("grant_type"), "authorization_code");
    EXPECT_EQ(requests[0].form.at("code_verifier").size(), 43u);
}

TEST_F(SignIn, ASignInReturnsToThePagesOriginItWasGiven) {
    for (const char* origin : {"app://zovarez", "http://localhost:34115"}) {
        pageOrigin = origin;
        shell::HeadlessShell other;
        auto second = Started(other);
        EXPECT_EQ(SignInFully(second.get()).HeaderValue("Location"), std::string(origin) + "/");
        second.reset();
    }
}

TEST_F(SignIn, ACallbackWhoseStateIsNotThePendingOneIsRefused) {
    ExpectPlain(Get("/auth/callback"), 400, "state did not match");
    ExpectPlain(Get("/auth/callback?state=&code=x"), 400, "state did not match");
    ExpectPlain(Get("/auth/callback?state=abc&code=x"), 400, "state did not match");

    const std::string first = BeginSignIn();
    const std::string second = BeginSignIn();
    const std::string code = provider.Authorize(first);
    ExpectPlain(Get(CallbackTarget(code, QueryValue(first, "state"))), 400, "state did not match");
    // A repeated state parameter: only the first value counts.
    ExpectPlain(Get("/auth/callback?code=x&state=wrong&state=" + QueryValue(second, "state")), 400, "state did not match");
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_TRUE(provider.TokenRequests().empty());
}

TEST_F(SignIn, AFailedExchangeIsReportedAndStoresNothing) {
    const std::string authorization = BeginSignIn();
    const std::string state = QueryValue(authorization, "state");
    auto response = Get("/auth/callback?state=" + state);
    ExpectPlain(response, 500, "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");

    const std::string code = provider.Authorize(authorization);
    ASSERT_EQ(Get(CallbackTarget(code, state)).status, 302);
    const std::string accessToken = record->GetAccessToken();
    // The same callback again: the provider refuses the used code; the session stays as it was.
    ExpectPlain(Get(CallbackTarget(code, state)), 500,
                "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_EQ(record->GetAccessToken(), accessToken);
}

TEST_F(SignIn, MalformedTokenRepliesBecomeTheirErrorReply) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases{
        {200, R"({"access_token":"at-x","token_type":"Bearer"})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":42})", "Failed to exchange token: oauth2: cannot parse token reply: \"id_token\" is not a string"},
        {200, R"({"access_token":"at-x","id_token":"not.a.jwt"})", "Failed to verify ID Token: oidc: malformed jwt"},
        {200, "<html>", "Failed to exchange token: oauth2: cannot parse token reply: not a JSON object"},
        {200, "[]", "Failed to exchange token: oauth2: cannot parse token reply: not a JSON object"},
        {200, R"({"token_type":"Bearer"})", "Failed to exchange token: oauth2: server response missing access_token"},
        {503, "busy", "Failed to exchange token: oauth2: cannot fetch token: unexpected status code: 503"},
        {200, R"({"access_token":")" + std::string(2u << 20, 'a') + "\"}", "Failed to exchange token: oauth2: cannot fetch token: "},
    };
    for (const auto& test : cases) {
        provider.SetTokenReply(std::make_pair(test.status, test.body));
        const std::string authorization = BeginSignIn();
        const auto response = Get(CallbackTarget("code", QueryValue(authorization, "state")));
        EXPECT_EQ(response.status, 500) << test.message;
        EXPECT_TRUE(response.body.starts_with(test.message)) << response.body;
        EXPECT_FALSE(record->IsLoggedIn());
    }
}

TEST_F(SignIn, AnIDTokenThatFailsVerificationOrCarriesAnotherNonceIsRefused) {
    struct Case {
        std::function<void(nlohmann::json&)> edit;
        long status;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](auto& c) { c["aud"] = {"api"}; }, 500, "Failed to verify ID Token: oidc: expected audience \"file-manager\""},
        {[](auto& c) { c["iss"] = "http://127.0.0.1:1/realms/Kavlo"; }, 500,
         "Failed to verify ID Token: oidc: id token issued by a different provider"},
        {[](auto& c) { c["nonce"] = "another"; }, 400, "nonce did not match"},
        {[](auto& c) { c.erase("nonce"); }, 400, "nonce did not match"},
        {[](auto& c) { c["nonce"] = 7; }, 400, "nonce did not match"},
    };
    for (const auto& test : cases) {
        provider.SetIDTokenClaims(test.edit);
        const auto response = SignInFully();
        EXPECT_EQ(response.status, test.status) << test.message;
        EXPECT_TRUE(response.body.starts_with(test.message)) << response.body;
        EXPECT_FALSE(record->IsLoggedIn());
    }
}

TEST_F(SignIn, AFormOnlyTokenEndpointCostsTwoRequestsOnceThenOneForExchangesAndRefreshes) {
    provider.SetClientAuth(testing::ClientAuth::FormOnly);
    ASSERT_EQ(SignInFully().status, 302);
    auto requests = provider.TokenRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].authorization.starts_with("Basic "));
    EXPECT_EQ(requests[1].authorization, "");
    EXPECT_EQ(requests[1].form.at("client_id"), "file-manager");

    record->Logout();
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    EXPECT_NE(record->GetAccessToken(), "");
    requests = provider.TokenRequests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(requests[i].authorization, "") << i;
        EXPECT_EQ(requests[i].form.at("client_secret"), FakeProvider::kClientSecret) << i;
    }
    EXPECT_EQ(requests[3].form.at("grant_type"), "refresh_token");
}

TEST_F(SignIn, TheAccessTokenIsRenewedNineSecondsBeforeExpiryButNotEleven) {
    ASSERT_EQ(SignInFully().status, 302);
    const std::string first = record->GetAccessToken();
    clock.Advance(289s);  // 11 s left
    EXPECT_EQ(record->GetAccessToken(), first);
    EXPECT_EQ(provider.TokenRequests().size(), 1u);
    clock.Advance(2s);  // 9 s left
    const std::string renewed = record->GetAccessToken();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(renewed, provider.LastAccessToken());
    EXPECT_EQ(provider.TokenRequests().size(), 2u);
    // One live token: what the record holds is the renewed one.
    EXPECT_EQ(SessionTestAccess::LiveToken(*record).accessToken, renewed);
}

TEST_F(SignIn, RotatedRefreshTokensAreUsedForTheNextRenewal) {
    provider.SetRotateRefreshToken(true);
    ASSERT_EQ(SignInFully().status, 302);
    for (int i = 0; i < 3; ++i) {
        const std::string expected = provider.LastRefreshToken();
        clock.Advance(300s);
        ASSERT_NE(record->GetAccessToken(), "") << i;
        EXPECT_EQ(provider.TokenRequests().back().form.at("refresh_token"), expected) << i;
    }
}

TEST_F(SignIn, ConcurrentRequestsForAnExpiredTokenMakeOneRefreshRequest) {
    constexpr int kWorkers = 4;
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    std::latch start(kWorkers);
    std::vector<std::string> tokens(kWorkers);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                auto request = record->NewRequest("POST", "http://127.0.0.1:8081/v1alpha1/media", std::string("{}"));
                tokens[static_cast<std::size_t>(i)] = request ? request->headers[1].value : "";
            });
        }
    }
    EXPECT_EQ(provider.TokenRequests().size(), 2u);
    for (const auto& token : tokens) EXPECT_EQ(token, "Bearer " + provider.LastAccessToken());
}

TEST_F(SignIn, WithoutARefreshTokenTheStoredTokenIsHandedOutEvenAfterItsExpiry) {
    provider.SetIssueRefreshToken(false);
    ASSERT_EQ(SignInFully().status, 302);
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Warning, "No refresh token available"));
    const std::string stored = provider.LastAccessToken();
    clock.Advance(3600s);
    EXPECT_EQ(record->GetAccessToken(), stored);
    EXPECT_EQ(provider.TokenRequests().size(), 1u);
}

TEST_F(SignIn, AFailedRenewalIsLoggedAnswersEmptyAndIsTriedAgainNextTime) {
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    provider.SetTokenReply(std::make_pair(400, R"({"error":"invalid_grant","error_description":"expired"})"));
    EXPECT_EQ(record->GetAccessToken(), "");
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Error, "Failed to get token: oauth2: \"invalid_grant\" \"expired\""));
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_EQ(record->GetAccessToken(), "");
    EXPECT_EQ(provider.TokenRequests().size(), 3u);
    provider.SetTokenReply(std::nullopt);
    const std::string renewed = record->GetAccessToken();
    EXPECT_EQ(renewed, provider.LastAccessToken());
}

TEST_F(SignIn, LogoutForgetsTheSessionLocallyAndKeepsTheOrganization) {
    ASSERT_EQ(SignInFully().status, 302);
    record->SetOrganizationUUID("1111aaaa-0000-4000-8000-000000000000");
    record->Logout();
    clock.Advance(3600s);
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_EQ(record->GetAccessToken(), "");
    EXPECT_EQ(record->GetEmail(), "");
    EXPECT_EQ(record->GetOrganizationUUID(), "1111aaaa-0000-4000-8000-000000000000");
    EXPECT_EQ(provider.TokenRequests().size(), 1u);
    // A new sign-in works as the first did.
    ASSERT_EQ(SignInFully().status, 302);
    EXPECT_TRUE(record->IsLoggedIn());
}

TEST_F(SignIn, NoLogLineCarriesATokenACodeTheSecretOrTheVerifier) {
    provider.SetRotateRefreshToken(true);
    const std::string authorization = BeginSignIn();
    const std::string code = provider.Authorize(authorization);
    ASSERT_EQ(Get(CallbackTarget(code, QueryValue(authorization, "state"))).status, 302);
    std::vector<std::string> secrets{code, FakeProvider::kClientSecret, QueryValue(authorization, "state"),
                                     QueryValue(authorization, "nonce"), provider.LastAccessToken(),
                                     provider.LastRefreshToken()};
    const auto exchange = provider.TokenRequests().front();
    secrets.push_back(exchange.form.at("code_verifier"));
    secrets.push_back(SessionTestAccess::LiveToken(*record).raw.at("id_token").get<std::string>());
    secrets.push_back(SessionTestAccess::RawClaims(*record).value_or(""));
    clock.Advance(300s);
    ASSERT_NE(record->GetAccessToken(), "");
    secrets.push_back(provider.LastAccessToken());
    secrets.push_back(provider.LastRefreshToken());
    // Failures log their reasons: none of them may carry a secret either.
    clock.Advance(300s);
    provider.SetTokenReply(std::make_pair(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(record->GetAccessToken(), "");
    provider.SetClientAuth(testing::ClientAuth::BasicOnly);
    (void)SignInFully();

    ASSERT_FALSE(shell.Logs().empty());
    for (const auto& secret : secrets) {
        ASSERT_GE(secret.size(), 10u);
        EXPECT_FALSE(testing::AnyLogContains(shell, secret)) << "a log line carries " << secret;
    }
}

TEST_F(SignIn, RequestsWithOddQueriesAreAnsweredWithoutHarm) {
    const std::string state = QueryValue(BeginSignIn(), "state");
    for (const std::string& target : std::vector<std::string>{"/auth/callback?state=%zz&code=%", "/auth/callback?&&&=&state",
                                                              "/auth/callback?state=" + std::string(6000, 'x'),
                                                              "/auth/callback?code=%00&state=%00"}) {
        EXPECT_EQ(Get(target).status, 400) << target.substr(0, 60);
    }
    // Far over the server's request-line limit.
    EXPECT_GE(Get("/auth/callback?state=" + std::string(20000, 'y')).status, 400);
    // The pending sign-in is untouched by all of that.
    ExpectPlain(Get("/auth/callback?code=bogus&state=" + state), 500,
                "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
}

TEST_F(SignIn, ConcurrentUseOfTheRecordWhileSigningInAndOut) {
    constexpr int kRounds = 20;
    std::atomic<bool> done{false};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&, i] {
            while (!done.load()) {
                (void)record->IsLoggedIn();
                (void)record->GetEmail();
                (void)record->GetAccessToken();
                record->SetOrganizationUUID(i % 2 ? "a" : "b");
                (void)record->NewRequest("GET", "http://127.0.0.1/x", std::nullopt);
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(SignInFully().status, 302);
        record->Logout();
    }
    done.store(true);
    readers.clear();
    EXPECT_FALSE(record->IsLoggedIn());
}

TEST_F(SignIn, StoppingTheServerClosesThePort) {
    const int port = record->Port();
    record->StopServer();
    net::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_FALSE(net::Perform(request));
}

// Discovery and the server at start-up: the record serves only once both succeeded.
TEST(StartUp, ServesOnlyOnceTheCallbackServerListensAndReportsWhatStopsIt) {
    shell::HeadlessShell shell;
    const shell::Context ctx(shell);
    FakeProvider provider;
    Options options;
    options.issuer = provider.Issuer();
    options.clientID = FakeProvider::kClientID;
    options.clientSecret = FakeProvider::kClientSecret;

    // The port is taken: the error names it and nothing serves.
    httplib::Server squatter;
    options.callbackPort = squatter.bind_to_any_port("127.0.0.1");
    ASSERT_GT(options.callbackPort, 0);
    auto result = OIDC(options).Setup(ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "callback server: cannot listen on 127.0.0.1:" + std::to_string(options.callbackPort));
    options.callbackPort = 0;

    struct Case {
        std::optional<std::pair<int, std::string>> reply;
        std::string error;
    };
    const std::string issuer = provider.Issuer();
    const std::vector<Case> failures{
        {std::make_pair(404, "{}"), "oidc: discovery failed: unexpected status code: 404"},
        {std::make_pair(200, "<html>"), "oidc: failed to decode provider discovery object: not a JSON object"},
        {std::make_pair(200, R"({"issuer":")" + issuer + R"(/"})"),
         "oidc: issuer did not match the issuer returned by provider, expected \"" + issuer + "\" got \"" + issuer + "/\""},
        {std::make_pair(200, R"({"issuer":")" + issuer + R"(","authorization_endpoint":1})"),
         "oidc: discovery document: \"authorization_endpoint\" is not a string"},
        {std::make_pair(200, R"({"issuer":")" + issuer + R"(","authorization_endpoint":"a","token_endpoint":"t"})"),
         "oidc: discovery document has no \"jwks_uri\""},
        {std::make_pair(200, R"({"issuer":")" + issuer +
                                 R"(","authorization_endpoint":"a","token_endpoint":"t","jwks_uri":"j","id_token_signing_alg_values_supported":"RS256"})"),
         "oidc: discovery document: \"id_token_signing_alg_values_supported\" is not an array"},
        {std::make_pair(200, std::string(2u << 20, ' ')), "oidc: discovery failed: "},
    };
    OIDC record(options);
    for (const auto& failure : failures) {
        provider.SetDiscovery(failure.reply);
        result = record.Setup(ctx);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(failure.error)) << result.error().message;
        EXPECT_FALSE(record.Serving());
        EXPECT_EQ(record.Port(), 0);
    }
    Options unreachable = options;
    unreachable.issuer = "http://127.0.0.1:1/realms/Kavlo";
    EXPECT_FALSE(OIDC(unreachable).Setup(ctx));

    provider.SetDiscovery(std::nullopt);
    ASSERT_TRUE(record.Setup(ctx));
    ASSERT_TRUE(record.Serving());
    const int port = record.Port();
    net::Request visit;
    visit.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto response = net::Perform(visit);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_FALSE(record.IsLoggedIn());

    // Again (a second start-up call): the same server, only the context changes.
    shell::HeadlessShell later;
    ASSERT_TRUE(record.Setup(shell::Context(later)));
    EXPECT_EQ(record.Port(), port);
}

}  // namespace
}  // namespace oidc
