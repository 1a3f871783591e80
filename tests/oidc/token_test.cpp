/*
 * Checks how access tokens are kept fresh, how token replies are parsed and how the client
 * authenticates to the token endpoint. Time is moved by hand through ManualClock, and the provider
 * is a lambda or a recording transport, so expiries and backoff waits pass at once and no request
 * needs a network. The renewal tests build a TokenSource on an old or expired token, call
 * GetToken, and count how often the renewal callback ran. The client tests go one layer lower,
 * through Exchange, Refresh and ParseTokenResponse, and look at the requests sent or the errors
 * returned.
 */
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oidc/backoff.hpp"
#include "oidc/token_source.hpp"
#include "oidc/token_client.hpp"
#include "support/latch.hpp"
#include "test_support.hpp"

namespace oidc {
namespace {

using namespace std::chrono_literals;
using testing::JSONResponse;
using testing::ManualClock;

// The expiry is absolute, counted from the clock's present time, so a later Advance uses it up. A
// negative duration gives a token that has already expired. The refresh token is left unset.
Token TokenExpiringIn(const ManualClock& clock, std::chrono::seconds in, std::string access = "at-old") {
    Token token;
    token.accessToken = std::move(access);
    token.expiry = clock.Now() + in;
    return token;
}

// With 9 s left the token already counts as due, with 11 s left it is handed out unchanged. The
// cases at -60 s and 3600 s cover a token long past its expiry and one far from it.
TEST(TokenExpiry, ATokenIsRenewedOnlyWhenItsExpiryMinusTenSecondsHasPassed) {
    struct Case {
        std::chrono::seconds expiresIn;
        bool renewed;
    };
    for (const auto& [expiresIn, renewed] : {Case{9s, true}, Case{11s, false}, Case{-60s, true}, Case{3600s, false}}) {
        ManualClock clock;
        int refreshes = 0;
        TokenSource source(TokenExpiringIn(clock, expiresIn), "rt-1",
                           [&](const std::string&) -> RenewalResult {
                               ++refreshes;
                               return TokenExpiringIn(clock, 3600s, "at-new");
                           },
                           clock.AsClock());
        auto token = source.GetToken();
        ASSERT_TRUE(token) << expiresIn.count();
        // The access token shows which token was returned, and the counter shows whether the
        // callback ran; a renewal whose result was dropped would pass only one of the two checks.
        EXPECT_EQ(token->accessToken, renewed ? "at-new" : "at-old") << expiresIn.count();
        EXPECT_EQ(refreshes, renewed ? 1 : 0) << expiresIn.count();
    }
}

// Both sources start with a token that has no expiry. What separates them is the access token:
// with one present the token is good for ever, without one the first GetToken must renew.
TEST(TokenExpiry, ATokenWithoutExpiryIsNeverRenewedButAnEmptyOneIs) {
    ManualClock clock;
    int refreshes = 0;
    Token forever;
    forever.accessToken = "at-forever";
    TokenSource source(forever, "rt-1", [&](const std::string&) -> RenewalResult {
        ++refreshes;
        return Token{};
    }, clock.AsClock());
    // Ten years, so a missing expiry that was treated as some long default lifetime would show up
    // as a refresh.
    clock.Advance(std::chrono::hours(24 * 365 * 10));
    EXPECT_EQ(source.GetToken()->accessToken, "at-forever");
    EXPECT_EQ(refreshes, 0);

    TokenSource empty(Token{}, "rt-1", [&](const std::string&) -> RenewalResult {
        ++refreshes;
        return TokenExpiringIn(clock, 60s, "at-fresh");
    }, clock.AsClock());
    // Both callbacks share the counter. It was still 0 after the first source, so the 1 below
    // belongs to this renewal.
    EXPECT_EQ(empty.GetToken()->accessToken, "at-fresh");
    EXPECT_EQ(refreshes, 1);
}

// Three renewals in a row: the first sends rt-1 and gets no new refresh token, so the second sends
// rt-1 again. That reply brings rt-2, which the third must send.
TEST(TokenSourceRenewal, TheNextRenewalSendsTheRotatedRefreshTokenOrKeepsTheOldOne) {
    ManualClock clock;
    std::vector<std::string> sent;
    std::vector<std::string> replies{"", "rt-2", ""};  // refresh token of each reply, "" for none
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string& refreshToken) -> RenewalResult {
        Token token = TokenExpiringIn(clock, 60s, "at-" + std::to_string(sent.size()));
        // The number of tokens sent so far is the index of this reply, so it must be read before
        // the push_back below. Pushing first would skip the first reply and make at() throw on the
        // third call.
        token.refreshToken = replies.at(sent.size());
        sent.push_back(refreshToken);
        return token;
    }, clock.AsClock());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(source.GetToken());
        // Uses up the whole 60 s lifetime, so that the next GetToken has to renew.
        clock.Advance(60s);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"rt-1", "rt-1", "rt-2"}));
}

RenewalResult Unavailable() { return tl::unexpected(RenewalError{RenewalFailure::Unavailable, "oauth2: cannot fetch token: down"}); }

// The second argument places the wait between half (0.0) and all (1.0) of the longest wait. That
// longest wait is 1000 ms doubled for each failure after the first: failure 6 gives 32000, and
// failure 7 would give 64000 but is held at 60000. A count of 1000 must stay at the cap instead of
// overflowing, and a count of 0 is treated like 1.
TEST(Backoff, DoublesFromOneSecondToAMinuteAndTakesOffAtMostHalf) {
    struct Case {
        int failures;
        long long longest;  // milliseconds, with no jitter taken off
    };
    for (const auto& [failures, longest] : {Case{1, 1000}, Case{2, 2000}, Case{3, 4000}, Case{6, 32000}, Case{7, 60000},
                                            Case{8, 60000}, Case{1000, 60000}, Case{0, 1000}}) {
        EXPECT_EQ(Backoff(failures, 1.0).count(), longest) << failures;
        EXPECT_EQ(Backoff(failures, 0.0).count(), longest / 2) << failures;
        const auto middle = Backoff(failures, 0.5).count();
        // Strict bounds on both sides show that the jitter value scales the wait and does not
        // merely switch between its two ends.
        EXPECT_GT(middle, longest / 2) << failures;
        EXPECT_LT(middle, longest) << failures;
    }
}

// The source picks its own jitter, so the exact wait is unknown here. The test therefore looks
// only at the two ends: just under half the longest wait no attempt may happen, and at the full
// length one must.
TEST(TokenSourceRenewal, AnUnavailableProviderIsAskedAgainOnlyAfterAGrowingBackoff) {
    ManualClock clock;
    int calls = 0;
    bool up = false;
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> RenewalResult {
        ++calls;
        if (!up) return Unavailable();
        return TokenExpiringIn(clock, 60s, "at-new");
    }, clock.AsClock());

    // The first failure. It reaches the caller with its own kind and message, and starts the first
    // wait of at most one second.
    auto failed = source.GetToken();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RenewalFailure::Unavailable);
    EXPECT_EQ(failed.error().message, "oauth2: cannot fetch token: down");
    // The longest wait after each failure in a row. The failure above leads to the 1000 ms entry,
    // and the attempt at the end of each pass leads to the next one.
    for (const std::chrono::milliseconds longest : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms, 60000ms, 60000ms}) {
        const int before = calls;
        // Within the jittered half of the wait nothing is asked; callers hear so at once.
        clock.Advance(longest / 2 - 1ms);
        // For the 1000 ms entry this call comes at 499 ms. It must fail as Deferred without
        // running the callback, and it must not lengthen the wait, or the attempt 501 ms later
        // would not be due.
        auto deferred = source.GetToken();
        ASSERT_FALSE(deferred);
        EXPECT_EQ(deferred.error().kind, RenewalFailure::Deferred) << longest.count();
        EXPECT_EQ(calls, before) << longest.count();
        // By its full length the next attempt is due.
        clock.Advance(longest / 2 + 1ms);
        EXPECT_EQ(source.GetToken().error().kind, RenewalFailure::Unavailable) << longest.count();
        EXPECT_EQ(calls, before + 1) << longest.count();
    }
    up = true;
    // The last failed attempt left a wait of at most 60 s, so this is enough whatever the jitter
    // was.
    clock.Advance(60s);
    EXPECT_EQ(source.GetToken()->accessToken, "at-new");
    // A success starts the count again: the next failure waits one second at most.
    up = false;
    // The new token lives for 60 s, so this expires it and the next GetToken must try to renew.
    clock.Advance(60s);
    ASSERT_FALSE(source.GetToken());
    clock.Advance(1s);
    const int before = calls;
    (void)source.GetToken();
    // Had the count gone on from the earlier failures, the wait would be at least 30 s and this
    // call would be deferred.
    EXPECT_EQ(calls, before + 1);
}

// The first call reports the refusal itself. Later calls get Deferred, and the callback does not
// run a second time.
TEST(TokenSourceRenewal, ARefusedRenewalIsNeverAskedAgain) {
    ManualClock clock;
    int calls = 0;
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> RenewalResult {
        ++calls;
        return tl::unexpected(RenewalError{RenewalFailure::Refused, "oauth2: \"invalid_grant\""});
    }, clock.AsClock());
    auto failed = source.GetToken();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RenewalFailure::Refused);
    EXPECT_EQ(failed.error().message, "oauth2: \"invalid_grant\"");
    // Far beyond the one-minute cap of the backoff, so a refusal that was handled as an ordinary
    // failure would be retried here.
    clock.Advance(24h);
    EXPECT_EQ(source.GetToken().error().kind, RenewalFailure::Deferred);
    EXPECT_EQ(calls, 1);
}

// Follows Reconnecting through a whole outage: false before the first attempt, true after a
// failure, still true after a deferred call and during a hanging renewal, and false once a renewal
// succeeds.
TEST(TokenSourceRenewal, ReconnectingLastsFromAnUnansweredRenewalToTheNextSuccessAndNeverWaitsForOne) {
    ManualClock clock;
    testing_support::Latch inRenewal(1);
    testing_support::Latch release(1);
    // These plain flags need no lock: they are changed before the renewing thread starts, and
    // starting a thread makes earlier writes visible to it.
    bool hang = false;
    bool up = false;
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> RenewalResult {
        if (hang) {
            inRenewal.count_down();
            release.wait();
        }
        if (!up) return Unavailable();
        return TokenExpiringIn(clock, 60s, "at-new");
    }, clock.AsClock());
    EXPECT_FALSE(source.Reconnecting());
    ASSERT_FALSE(source.GetToken());
    EXPECT_TRUE(source.Reconnecting());
    (void)source.GetToken();  // deferred: still reconnecting
    EXPECT_TRUE(source.Reconnecting());

    // A renewal that hangs holds the source's lock; the pages' poll must still get an answer.
    hang = true;
    up = true;
    // One failure so far means a wait of at most one second, so the thread's GetToken really
    // enters the callback and is not deferred.
    clock.Advance(1s);
    std::jthread renewing([&] { EXPECT_EQ(source.GetToken()->accessToken, "at-new"); });
    // Returns once the callback is running, which makes sure the check below happens in the middle
    // of the renewal.
    inRenewal.wait();
    // The renewal is released only after this line. If Reconnecting waited for the renewal to end,
    // the test would hang here.
    EXPECT_TRUE(source.Reconnecting());
    release.count_down();
    // Joining first makes sure GetToken has returned and its success has been recorded before the
    // state is read.
    renewing.join();
    EXPECT_FALSE(source.Reconnecting());
}

// An unavailable provider sets the state, and a later refusal clears it: no further attempt will
// follow, so there is nothing left to wait for.
TEST(TokenSourceRenewal, ARefusalIsNoReconnecting) {
    ManualClock clock;
    bool refuse = false;
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> RenewalResult {
        if (refuse) return tl::unexpected(RenewalError{RenewalFailure::Refused, "oauth2: \"invalid_grant\""});
        return Unavailable();
    }, clock.AsClock());
    ASSERT_FALSE(source.GetToken());
    ASSERT_TRUE(source.Reconnecting());
    refuse = true;
    clock.Advance(1s);
    EXPECT_EQ(source.GetToken().error().kind, RenewalFailure::Refused);
    EXPECT_FALSE(source.Reconnecting());
}

// Eight threads find the same expired token. One of them renews it, and the others must come away
// with that new token, valid for 3600 s, without a refresh of their own.
TEST(TokenSourceRenewal, ConcurrentCallersOfAnExpiredTokenShareOneRefresh) {
    constexpr int kCallers = 8;
    ManualClock clock;
    // Atomic because the callback would run on several threads at once if the sharing failed, and
    // the count must be right in that case too.
    std::atomic<int> refreshes{0};
    TokenSource source(TokenExpiringIn(clock, 0s), "rt-1", [&](const std::string&) -> RenewalResult {
        ++refreshes;
        return TokenExpiringIn(clock, 3600s, "at-new");
    }, clock.AsClock());
    testing_support::Latch start(kCallers);
    // Sized before the threads start, so each thread writes its own element without a lock and no
    // reallocation moves them.
    std::vector<std::string> results(kCallers);
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the checks
        // after it read finished results.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            callers.emplace_back([&, i] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(i)] = source.GetToken()->accessToken;
            });
        }
    }
    EXPECT_EQ(refreshes.load(), 1);
    for (const auto& result : results) EXPECT_EQ(result, "at-new");
}

// Runs one reply per row through ParseTokenResponse. An error field wins even over status 200 and
// a present access_token, and its description is appended in quotes. A number given as text is
// accepted for expires_in, but an object or a word is an error and not a missing expiry.
TEST(TokenReply, IsReadAsJSONOrFormAndRefusedWhenMalformed) {
    // A fixed present time, so the expected lifetimes do not depend on when the test runs.
    const TimePoint now(std::chrono::seconds(1'800'000'000));
    struct Case {
        const char* name;
        net::Response response;
        const char* error;  // nullptr: success
        // When a row expects success, nullopt demands a token without an expiry. That holds for a
        // missing expires_in and also for 0. The huge value 1e300 is cut to 1'000'000'000 s, which
        // keeps the sum with the present time in range.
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
        // The message after << is evaluated only when the assertion fails, so error() is not
        // called on a token that was parsed.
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
    // Which way of sending the client's credentials gets a token. With both switched off every
    // request is answered with 401.
    bool acceptBasic = true;
    bool acceptForm = true;
    std::mutex mutex;
    // Every request in order of arrival, including those answered with 401, so the tests can count
    // attempts and compare their contents.
    std::vector<net::Request> requests;

    // The returned function keeps a pointer to this object, so the endpoint must outlive the
    // client that uses it and must stay where it is.
    Transport AsTransport() {
        return [this](const net::Request& request) -> base::Result<net::Response> {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            bool basic = false;
            for (const auto& header : request.headers) basic |= header.name == "Authorization";
            const bool form = request.body.find("client_secret=") != std::string::npos;
            // A request with an Authorization header is judged as Basic even if its body also
            // carries the secret; the form way counts only without that header.
            if ((basic && acceptBasic) || (!basic && form && acceptForm)) {
                return JSONResponse(200, R"({"access_token":"at","token_type":"Bearer"})");
            }
            return JSONResponse(401, R"({"error":"invalid_client"})");
        };
    }
};

// The secret contains ':', '&' and '=', which have a meaning in Basic credentials or in a form
// body, so forgotten encoding changes the requests the tests compare.
Config TestConfig() {
    Config config;
    config.clientID = "file-manager";
    config.clientSecret = "s3cret:with&odd=chars";
    config.redirectURL = "http://127.0.0.1:5556/auth/callback";
    config.endpoint.tokenURL = "http://127.0.0.1:1/token";
    return config;
}

// Counts the requests behind three calls on one client. With form only, the first exchange takes
// two, Basic and then form, and the next calls take one because the way that worked is remembered.
// When neither works nothing is remembered, so each call tries both again.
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
        // A new cache for each case; a shared one would carry the way learned in one row into the
        // next and change its counts.
        TokenClient client(TestConfig(), endpoint.AsTransport(), clock.AsClock(), std::make_shared<AuthStyleCache>());
        std::vector<int> counts;
        std::size_t before = 0;
        for (int call = 0; call < 3; ++call) {
            // Two exchanges and then a refresh, so the last count shows that what an exchange
            // learned also serves a refresh.
            const bool got = call < 2 ? client.Exchange("code", "verifier", {}).has_value() : client.Refresh("rt", {}).has_value();
            EXPECT_EQ(got, test.succeeds) << test.name;
            counts.push_back(static_cast<int>(endpoint.requests.size() - before));
            before = endpoint.requests.size();
        }
        EXPECT_EQ(counts, test.requestsPerCall) << test.name;
    }
}

// Basic is refused so that one exchange leaves both forms of the request behind: the first with
// the header, the second with the credentials in the body.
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
            // Id and secret are form-encoded before they are joined and put into Base64. The ':'
            // inside the secret becomes %3A, so the only bare colon is the one between the two.
            EXPECT_EQ(header.value, "Basic " + Base64Encode("file-manager:s3cret%3Awith%26odd%3Dchars"));
        }
        sawContentType |= header.name == "Content-Type" && header.value == "application/x-www-form-urlencoded";
    }
    EXPECT_TRUE(sawContentType);
    // The Basic request carries no client credentials in its body. The comparison is exact, so the
    // order of the fields counts too, and a space must become '+'.
    EXPECT_EQ(basic.body,
              "code=the+code&code_verifier=the-verifier&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A5556%2Fauth%2Fcallback");
    EXPECT_EQ(endpoint.requests[1].body,
              "client_id=file-manager&client_secret=s3cret%3Awith%26odd%3Dchars&code=the+code&code_verifier=the-verifier&"
              "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5556%2Fauth%2Fcallback");
}

// Refused means the endpoint answered against the grant or the client: 400, 401, or 200 with an
// error field. No connection, 429, 5xx and an unreadable 200 are Unavailable, even when the body
// has an error field, as in the 502 row. The difference matters because TokenSource retries after
// Unavailable but not after Refused.
TEST(RenewalFailures, AreRefusalsOnlyWhenTheEndpointAnsweredAgainstTheGrant) {
    struct Case {
        const char* name;
        std::optional<net::Response> reply;  // none: no connection
        RenewalFailure kind;
    };
    const std::vector<Case> cases{
        {"no connection", std::nullopt, RenewalFailure::Unavailable},
        {"400 invalid_grant", JSONResponse(400, R"({"error":"invalid_grant"})"), RenewalFailure::Refused},
        {"400 without a body", JSONResponse(400, ""), RenewalFailure::Refused},
        {"401 invalid_client", JSONResponse(401, R"({"error":"invalid_client"})"), RenewalFailure::Refused},
        {"200 with an error", JSONResponse(200, R"({"error":"invalid_grant"})"), RenewalFailure::Refused},
        {"500", JSONResponse(500, "<html>oops</html>"), RenewalFailure::Unavailable},
        {"502 with an error field", JSONResponse(502, R"({"error":"bad_gateway"})"), RenewalFailure::Unavailable},
        {"503", JSONResponse(503, ""), RenewalFailure::Unavailable},
        {"429", JSONResponse(429, R"({"error":"slow_down"})"), RenewalFailure::Unavailable},
        {"200 not JSON", JSONResponse(200, "<html>"), RenewalFailure::Unavailable},
    };
    for (const auto& test : cases) {
        ManualClock clock;
        int requests = 0;
        const Transport transport = [&](const net::Request&) -> base::Result<net::Response> {
            ++requests;
            if (!test.reply) return base::Fail("Couldn't connect to server");
            return *test.reply;
        };
        TokenClient client(TestConfig(), transport, clock.AsClock(), std::make_shared<AuthStyleCache>());
        auto token = client.Refresh("rt", {});
        ASSERT_FALSE(token) << test.name;
        EXPECT_EQ(token.error().kind, test.kind) << test.name;
        EXPECT_FALSE(token.error().message.empty()) << test.name;
        EXPECT_EQ(requests, 2) << test.name;  // Basic, then form credentials: the way is not known yet
    }
}

}  // namespace
}  // namespace oidc
