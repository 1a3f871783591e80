/*
 * Drives the sign-in callback server over real loopback HTTP, playing the web view while a fake
 * provider plays the identity service. The fixture starts one record per test; its helpers fetch
 * the start URL, have the provider turn the redirect into a code, and bring that code and state
 * back to the callback. One hand-moved clock serves the provider and the record, so expiry, lapse
 * and backoff are tested without waiting. Provider settings and scripted replies stay in force
 * until changed, and those read from discovery need a record started afterwards. The StartUp tests
 * at the end work without the fixture and steer the background retries through scripted waits.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_provider.hpp"
#include "oidc/oidc.hpp"
#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"
#include "session_access.hpp"
#include "support/latch.hpp"
#include "test_support.hpp"

namespace oidc {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::QueryOf;
using testing::QueryValue;

// Compared as whole header values, so the charset parameter is part of what the server must send.
constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kHTML = "text/html; charset=utf-8";

// The reason a failure page shows, as it stands in the markup.
std::string PageReason(const std::string& body) {
    // The searches are chained before anything is checked: find called with npos as its start
    // returns npos again, so one missing piece carries through to the test below. For `<pre
    // class="r">no</pre>` start is the index of the first '>', and the substring of length end -
    // start - 1 is "no". The text comes back still escaped.
    const auto paragraph = body.find("<pre ");
    const auto start = body.find('>', paragraph);
    const auto end = body.find("</pre>", start);
    if (paragraph == std::string::npos || start == std::string::npos || end == std::string::npos) return "(no reason)";
    return body.substr(start + 1, end - start - 1);
}

// The callback server of a record against a fake provider, driven like the web view would.
class SignIn : public ::testing::Test {
protected:
    // Both sides must share one clock. The provider takes whole seconds since the epoch while the
    // record takes the time point itself, and a single Advance moves both, so a token's age looks
    // the same to each.
    void SetUp() override {
        provider.SetClock([now = clock.AsClock()] {
            return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        });
        // Comes after the provider has its clock, since starting a record already talks to the
        // provider.
        record = Started(shell);
    }
    void TearDown() override { record.reset(); }  // stops the server before the shell goes

    // Reads pageOrigin at the time of the call, so a test that wants another origin sets the
    // member before it calls Started.
    Options MakeOptions() {
        Options options;
        options.issuer = provider.Issuer();
        options.clientID = FakeProvider::kClientID;
        options.clientSecret = FakeProvider::kClientSecret;
        // Port 0 lets the system pick a free port, so tests can run side by side; the helpers ask
        // Port() for the real one.
        options.callbackPort = 0;
        options.pageOrigin = pageOrigin;
        options.clock = clock.AsClock();
        options.transport = net::Perform;
        return options;
    }
    // The shell passed in must outlive the returned record. Tests with a second record therefore
    // declare the shell first, so that it is destroyed last.
    std::shared_ptr<OIDC> Started(shell::HeadlessShell& on) {
        auto made = std::make_shared<OIDC>(shell::Context(on), MakeOptions());
        made->SetLanguage("en");  // whatever the machine's locale
        auto started = made->Start();
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value. After a failed start the record is still returned, and the requests that follow
        // fail as well.
        EXPECT_TRUE(started) << started.error().message;
        return made;
    }

    // A null `on` means the fixture's own record. Redirects come back as they are, which is what
    // lets the tests read the 302 and its Location.
    net::Response Request(const std::string& method, const std::string& target, const OIDC* on = nullptr,
                          std::vector<net::Header> headers = {}) {
        net::Request request;
        request.method = method;
        request.headers = std::move(headers);
        request.url = "http://127.0.0.1:" + std::to_string((on ? on : record.get())->Port()) + target;
        auto response = net::Perform(request);
        EXPECT_TRUE(response) << response.error().message;
        // A transport failure is reported above and then becomes a default response, so callers
        // can go on to check the status without testing for a missing value.
        return response ? *response : net::Response{};
    }
    net::Response Get(const std::string& target, const OIDC* on = nullptr) { return Request("GET", target, on); }

    // The start path with this record's ticket, as the pages reach it.
    std::string StartTarget(const OIDC* on = nullptr) {
        const std::string url = (on ? on : record.get())->SignInURL();
        const auto path = url.find('/', std::string_view("http://").size());
        return path == std::string::npos ? std::string() : url.substr(path);
    }
    // Starts a sign-in and returns the authorization URL it redirects to.
    std::string BeginSignIn(const OIDC* on = nullptr) {
        // Each start replaces the pending sign-in of that record, so only the URL returned last
        // can still be completed.
        const auto response = Get(StartTarget(on), on);
        EXPECT_EQ(response.status, 302);
        return response.HeaderValue("Location").value_or("");
    }
    static std::string CallbackTarget(const std::string& code, const std::string& state) {
        // Both values are escaped, so a code or state with '&', '+' or '%' in it reaches the
        // server unchanged.
        return "/auth/callback?code=" + QueryEscape(code) + "&state=" + QueryEscape(state);
    }
    // The whole round trip: "/", the provider's sign-in, the callback.
    net::Response SignInFully(const OIDC* on = nullptr) {
        // The state is read back from the redirect, the only place where a browser would learn it.
        // The result is the callback's answer: 302 on success, a failure page otherwise.
        const std::string authorization = BeginSignIn(on);
        const std::string code = provider.Authorize(authorization);
        return Get(CallbackTarget(code, QueryValue(authorization, "state")), on);
    }
    // Plain answers are for refusals that belong to no sign-in, such as a missing ticket; the body
    // is the message and a line feed.
    static void ExpectPlain(const net::Response& response, long status, const std::string& message) {
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, message + "\n");
        EXPECT_EQ(response.HeaderValue("Content-Type"), kPlain);
    }
    // A failed sign-in: a page in the window's look with the reason and a way back to the pages.
    void ExpectFailure(const net::Response& response, long status, const std::string& reason) const {
        // The reason is escaped before it is compared because PageReason returns raw markup. The
        // link is checked against the current pageOrigin and the label is the English one, so this
        // fits only records that were started with that origin and still speak English.
        EXPECT_EQ(response.status, status) << reason;
        EXPECT_EQ(response.HeaderValue("Content-Type"), kHTML) << reason;
        EXPECT_EQ(PageReason(response.body), HTMLEscape(reason));
        EXPECT_NE(response.body.find("<a href=\"" + pageOrigin + "/\""), std::string::npos) << response.body;
        EXPECT_NE(response.body.find(">Try again</a>"), std::string::npos);
        // A failure must not redirect, or the pages would take it for a completed sign-in.
        EXPECT_FALSE(response.HeaderValue("Location"));
    }

    // Members are destroyed in reverse order, so the record goes before the shell, the clock and
    // the provider it was built on, even without TearDown.
    FakeProvider provider;
    testing::ManualClock clock{std::chrono::system_clock::now()};
    std::string pageOrigin = "http://localhost:34115";
    shell::HeadlessShell shell;
    std::shared_ptr<OIDC> record;
};

// Compares the keys as a list and not as a set, so a change in the order of the parameters fails
// as well.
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
    // Looks at the raw query, since a decoded value would not show whether the blanks were sent as
    // '+' or as "%20".
    EXPECT_NE(location.find("&scope=openid+profile+email&"), std::string::npos);
    EXPECT_EQ(QueryValue(location, "code_challenge_method"), "S256");
    // An S256 challenge is a SHA-256 digest in unpadded base64url: 32 bytes are 256 bits, and 256
    // / 6 rounded up is 43 characters.
    EXPECT_EQ(QueryValue(location, "code_challenge").size(), 43u);
    for (const char* key : {"state", "nonce"}) {
        const auto value = QueryValue(location, key);
        // 22 characters of unpadded base64url hold 16 bytes: 128 bits / 6, rounded up.
        EXPECT_EQ(value.size(), 22u) << key;
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    // Starts a second sign-in just to see that the state is not a fixed value.
    EXPECT_NE(QueryValue(location, "state"), QueryValue(BeginSignIn(), "state"));
}

TEST_F(SignIn, AnAuthorizationEndpointWithAQueryGetsTheParametersAfterAnAmpersand) {
    // Set before the second record starts, because the endpoint comes from the discovery document
    // and the fixture's record has already read it.
    provider.SetAuthorizationEndpoint(provider.Issuer() + "/auth?prompt=login");
    shell::HeadlessShell other;
    auto second = Started(other);
    const std::string location = BeginSignIn(second.get());
    EXPECT_TRUE(location.starts_with(provider.Issuer() + "/auth?prompt=login&client_id=file-manager&nonce=")) << location;
}

TEST_F(SignIn, EveryOtherPathAndMethodWithTheTicketStartsASignIn) {
    // Taken once and reused for every row, as starting a sign-in does not use the ticket up.
    const std::string ticket = QueryValue(record->SignInURL(), "ticket");
    // The rows sit close to the real paths: "/auth/callback/" with its trailing slash is not the
    // callback, "/auth" is only a prefix of it, and "/%0a" decodes to a line feed. The method
    // plays no part either.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/favicon.ico"}, {"GET", "/auth/callback/"}, {"GET", "/auth"}, {"POST", "/"}, {"DELETE", "/x"},
             {"GET", "/%0a"}}) {
        const auto response = Request(method, target + "?ticket=" + ticket);
        EXPECT_EQ(response.status, 302) << method << " " << target;
        EXPECT_TRUE(response.HeaderValue("Location").value_or("").starts_with(provider.Issuer() + "/auth?"))
            << method << " " << target;
    }
}

TEST_F(SignIn, TheServerAnswersOnTheIPv6LoopbackToo) {
    // A system without IPv6 does not stop the record from starting; the server only logs that it
    // could not listen there. That line is what tells a missing loopback from a server that fails
    // to answer.
    const auto logs = shell.Logs();
    if (std::any_of(logs.begin(), logs.end(),
                    [](const auto& line) { return line.text.starts_with("callback server: cannot listen on [::1]"); })) {
        GTEST_SKIP() << "this system has no IPv6 loopback";
    }
    net::Request request;
    request.url = "http://[::1]:" + std::to_string(record->Port()) + StartTarget();
    auto response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
}

TEST_F(SignIn, ARequestThatNamesAnotherHostIsRefusedAndChangesNothing) {
    const std::string state = QueryValue(BeginSignIn(), "state");
    const std::string port = std::to_string(record->Port());
    // Stays inside the valid range: after 65535 comes 1, otherwise the next port up.
    const std::string otherPort = std::to_string(record->Port() == 65535 ? 1 : record->Port() + 1);
    for (const std::string& host : std::vector<std::string>{
             "rebound.example:" + port, "127.0.0.1", "localhost", "[::1]", "127.0.0.1:" + otherPort,
             "localhost:" + otherPort, "localhost.rebound.example:" + port, "127.0.0.2:" + port, "0.0.0.0:" + port,
             "::1:" + port, "127.0.0.1:" + port + "0", "x127.0.0.1:" + port, "", ":" + port}) {
        // The targets carry the valid ticket and the pending state, so the Host header is the only
        // thing left to refuse them for.
        for (const std::string& target : {StartTarget(), CallbackTarget("code", state)}) {
            // An empty value makes the client leave the header out.
            const auto response = Request("GET", target, nullptr, {{"Host", host}});
            EXPECT_EQ(response.status, 403) << host << " " << target;
            EXPECT_EQ(response.body, "Forbidden\n") << host;
            EXPECT_FALSE(response.HeaderValue("Location")) << host;
        }
    }
    // A callback that got past the host check would have sent its code to the provider and would
    // show up here.
    EXPECT_TRUE(provider.TokenRequests().empty());
    EXPECT_FALSE(record->IsLoggedIn());
    // The pending sign-in is the one started before: its state still reaches the exchange.
    ExpectFailure(Get(CallbackTarget("bogus", state)), 500,
                  "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
    // Accepted names are compared without regard to case, which "LocalHost" shows.
    for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port}) {
        EXPECT_EQ(Request("GET", StartTarget(), nullptr, {{"Host", host}}).status, 302) << host;
    }
}

TEST_F(SignIn, ASuccessfulCallbackStoresTheSessionAndReturnsToThePages) {
    const auto response = SignInFully();
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.HeaderValue("Location"), "http://localhost:34115/");
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_EQ(record->GetEmail(), "pilot@example.test");
    EXPECT_EQ(record->GetName(), "Test Pilot");
    // The token handed to the pages is the very one the provider issued last, so nothing was
    // renewed on the way.
    EXPECT_EQ(record->GetAccessToken(), provider.LastAccessToken());
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Debug, "Received ID token"));
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Debug, "Received OAuth2 token"));

    // PKCE: the exchange proved the verifier behind the challenge of the redirect.
    const auto requests = provider.TokenRequests();
    // An ASSERT, because the lines below index the list and would read past its end if no exchange
    // had happened.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].form.at("grant_type"), "authorization_code");
    EXPECT_EQ(requests[0].form.at("code_verifier").size(), 43u);
}

TEST_F(SignIn, ASignInReturnsToThePagesOriginItWasGiven) {
    for (const char* origin : {"app://zovarez", "http://localhost:34115"}) {
        // Has to change before Started, which copies the origin into the options; the first row
        // shows that an origin with a scheme other than http works too.
        pageOrigin = origin;
        shell::HeadlessShell other;
        auto second = Started(other);
        EXPECT_EQ(SignInFully(second.get()).HeaderValue("Location"), std::string(origin) + "/");
        second.reset();
    }
}

// The start carries the language and the callback does not, so the record has to remember it from
// one request to the next. "it-IT" is cut down to "it", and "de" gets the English page.
TEST_F(SignIn, AFailureIsToldInTheLanguageThePagesGaveWithTheSignInAndItsFixedReasonBehindDetails) {
    struct Case {
        const char* lng;
        const char* lang;
        const char* title;
        const char* message;
        const char* retry;
        const char* details;
    };
    for (const auto& c : std::vector<Case>{
             {"it-IT", "it", "Accesso non riuscito", "Non è stato possibile completare l'accesso.", "Riprova", "Dettagli"},
             {"en", "en", "Sign-in failed", "The sign-in could not be completed.", "Try again", "Details"},
             {"de", "en", "Sign-in failed", "The sign-in could not be completed.", "Try again", "Details"},
         }) {
        const auto started = Get(StartTarget() + "&lng=" + c.lng);
        EXPECT_EQ(started.status, 302) << c.lng;
        // The forged state fails while the real sign-in stays pending, which gives a failure page
        // with a known reason in each language.
        const auto response = Get("/auth/callback?state=forged&code=x");
        EXPECT_EQ(response.status, 400) << c.lng;
        const std::string& body = response.body;
        EXPECT_NE(body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos) << c.lng;
        EXPECT_NE(body.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << c.lng;
        EXPECT_NE(body.find(c.message), std::string::npos) << c.lng;
        EXPECT_NE(body.find(std::string(">") + c.retry + "</a>"), std::string::npos) << c.lng;
        EXPECT_NE(body.find(std::string("<summary style=\"cursor:pointer\">") + c.details + "</summary>"), std::string::npos)
            << c.lng;
        // The fixed reason, unchanged, only inside the disclosure.
        EXPECT_EQ(PageReason(body), "state did not match") << c.lng;
        // The first place where the reason occurs must be right behind the '>' that ends the
        // opening pre tag. If the page also had it earlier, in the title or the message, the left
        // side would be smaller.
        EXPECT_EQ(body.find("state did not match"), body.find("<pre ") + body.substr(body.find("<pre ")).find('>') + 1);
    }
}

TEST(SignInLanguage, TheSystemLocaleDecidesUntilThePagesSay) {
    struct Case {
        std::map<std::string, std::string> environment;
        base::Language expected;
    };
    // The rows fix the precedence: LC_MESSAGES and LC_ALL each win over LANG, while an empty
    // LC_ALL counts as unset and lets LANG decide. Only the language part counts, so "it_CH" is
    // Italian, but "itx" is not, as a plain prefix match would have it.
    for (const Case& row : std::vector<Case>{
             {{}, base::Language::English},
             {{{"LANG", "it_IT.UTF-8"}}, base::Language::Italian},
             {{{"LANG", "it_IT.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, base::Language::English},
             {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "it_CH"}}, base::Language::Italian},
             {{{"LANG", "C.UTF-8"}}, base::Language::English},
             {{{"LANG", "itx"}}, base::Language::English},
             {{{"LC_ALL", ""}, {"LANG", "it"}}, base::Language::Italian},
         }) {
        // Replaces the process environment, so the result does not depend on the machine. An
        // absent name gives nullopt and a name set to "" gives an empty string, which the last row
        // needs.
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            const auto it = row.environment.find(std::string(name));
            return it == row.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(base::SystemLanguage(lookup), row.expected) << ::testing::PrintToString(row.environment);
    }
    // Never started: the language can be set and read without a server or a provider.
    OIDC record(Options{});
    record.SetLanguage("it");
    EXPECT_EQ(record.Language(), base::Language::Italian);
    record.SetLanguage("en-GB");
    EXPECT_EQ(record.Language(), base::Language::English);
}

TEST_F(SignIn, ACallbackWhoseStateIsNotThePendingOneIsRefused) {
    // With nothing pending, no state may match. The empty state in the next line would pass if a
    // missing pending state were compared as an empty string.
    ExpectFailure(Get("/auth/callback"), 400, "state did not match");
    ExpectFailure(Get("/auth/callback?state=&code=x"), 400, "state did not match");
    ExpectFailure(Get("/auth/callback?state=abc&code=x"), 400, "state did not match");

    const std::string first = BeginSignIn();
    const std::string second = BeginSignIn();
    const std::string code = provider.Authorize(first);
    // The code is good and the state was real, but the second start has replaced it.
    ExpectFailure(Get(CallbackTarget(code, QueryValue(first, "state"))), 400, "state did not match");
    // A repeated state parameter: only the first value counts.
    ExpectFailure(Get("/auth/callback?code=x&state=wrong&state=" + QueryValue(second, "state")), 400, "state did not match");
    EXPECT_FALSE(record->IsLoggedIn());
    // The state is checked before the exchange, so a refused callback never sends its code to the
    // provider.
    EXPECT_TRUE(provider.TokenRequests().empty());
    // A wrong state leaves the pending sign-in as it was.
    ASSERT_EQ(Get(CallbackTarget(provider.Authorize(second), QueryValue(second, "state"))).status, 302);
}

TEST_F(SignIn, OnlyThePagesTicketStartsASignInAndAnythingElseChangesNothing) {
    // A record that was built but not started has no port to point at, so the URL is empty.
    EXPECT_EQ(OIDC(MakeOptions()).SignInURL(), "");  // not serving yet
    const std::string url = record->SignInURL();
    const std::string prefix = "http://127.0.0.1:" + std::to_string(record->Port()) + "/?ticket=";
    ASSERT_TRUE(url.starts_with(prefix)) << "the sign-in URL has the expected form";
    const std::string ticket = url.substr(prefix.size());
    EXPECT_EQ(ticket.size(), 43u);
    // The base64url alphabet needs no escaping in a query, so the ticket can be appended to the
    // URL as it is.
    EXPECT_EQ(ticket.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(record->SignInURL(), url);  // one ticket for the life of the process

    shell::HeadlessShell other;
    const auto second = Started(other);
    // Another running record's ticket has the right form and the wrong value.
    const std::string foreign = QueryValue(second->SignInURL(), "ticket");
    ASSERT_NE(foreign, ticket);

    // Started first, so the refused requests have a pending sign-in that they could disturb.
    const std::string state = QueryValue(BeginSignIn(), "state");
    // Besides missing, foreign, lengthened and shortened tickets, the rows cover a parameter name
    // in another case and a repeated parameter whose first value is empty: the first one counts,
    // though the second is right. The last row keeps 42 of the 43 characters.
    for (const std::string& target : std::vector<std::string>{"/", "/?ticket=", "/?ticket=" + foreign, "/?ticket=" + ticket + "x",
                                      "/?ticket=" + ticket.substr(1), "/?Ticket=" + ticket, "/?ticket=&ticket=" + ticket,
                                      "/favicon.ico", "/auth?ticket=" + ticket.substr(0, 42)}) {
        ExpectPlain(Get(target), 403, "Forbidden");
    }
    // The sign-in started before is still the pending one.
    ExpectFailure(Get(CallbackTarget("bogus", state)), 500,
                  "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
}

TEST_F(SignIn, APendingSignInEndsWithItsCallbackSuccessOrNot) {
    std::string authorization = BeginSignIn();
    std::string state = QueryValue(authorization, "state");
    // A callback with the right state but no code still goes to the exchange, which the provider
    // refuses. The state is used up before the outcome is known.
    ExpectFailure(Get("/auth/callback?state=" + state), 500,
                  "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
    const std::size_t exchanges = provider.TokenRequests().size();
    // Its state is spent: even the right code cannot complete it now.
    const std::string code = provider.Authorize(authorization);
    ExpectFailure(Get(CallbackTarget(code, state)), 400, "state did not match");
    // The count has not moved, so the spent state was refused before any request went out.
    EXPECT_EQ(provider.TokenRequests().size(), exchanges);

    authorization = BeginSignIn();
    state = QueryValue(authorization, "state");
    ASSERT_EQ(Get(CallbackTarget(provider.Authorize(authorization), state)).status, 302);
    record->Logout();
    ExpectFailure(Get(CallbackTarget(code, state)), 400, "state did not match");
    EXPECT_FALSE(record->IsLoggedIn());
    // Exactly one more than before: the successful sign-in. Neither the replay before it nor the
    // one after the logout reached the provider.
    EXPECT_EQ(provider.TokenRequests().size(), exchanges + 1);
}

TEST_F(SignIn, APendingSignInLapsesAfterTenMinutes) {
    // One second on either side of the 600 second limit.
    for (const auto& [waited, completes] : std::vector<std::pair<std::chrono::seconds, bool>>{{599s, true}, {601s, false}}) {
        // Ends the session left by the first row; with it in place the second callback would be
        // refused as already signed in, not as lapsed.
        record->Logout();
        const std::string authorization = BeginSignIn();
        const std::string code = provider.Authorize(authorization);
        clock.Advance(waited);
        const auto response = Get(CallbackTarget(code, QueryValue(authorization, "state")));
        if (completes) {
            EXPECT_EQ(response.status, 302) << waited.count();
        } else {
            ExpectFailure(response, 400, "state did not match");
        }
        EXPECT_EQ(record->IsLoggedIn(), completes) << waited.count();
    }
}

TEST_F(SignIn, ACallbackWhileSignedInIsRefusedAndLeavesTheSession) {
    ASSERT_EQ(SignInFully().status, 302);
    const std::string accessToken = record->GetAccessToken();
    const auto claims = SessionTestAccess::RawClaims(*record);
    // If the second callback were to store anything, the session would change to this other
    // address.
    provider.SetIDTokenClaims([](nlohmann::json& c) { c["email"] = "other@example.test"; });
    const std::size_t requests = provider.TokenRequests().size();

    // The start still redirects while signed in; it is the callback that refuses, and it does so
    // before the exchange, as the unchanged request count shows.
    ExpectFailure(SignInFully(), 409, "Already signed in");
    EXPECT_EQ(provider.TokenRequests().size(), requests);
    EXPECT_EQ(SessionTestAccess::RawClaims(*record), claims);
    EXPECT_EQ(record->GetAccessToken(), accessToken);
    EXPECT_EQ(record->GetEmail(), "pilot@example.test");
}

TEST_F(SignIn, AProviderErrorIsShownWithoutAnExchangeAndEndsThePendingSignIn) {
    // The third value holds tags, quotes and an ampersand, since the error comes from the query
    // and ends up in the page. It must come out as text, so a raw "<b>" may not occur anywhere.
    for (const std::string error : {"access_denied", "login_required", "<b>\"odd\"</b>&"}) {
        const std::string authorization = BeginSignIn();
        const std::string state = QueryValue(authorization, "state");
        const auto response = Get("/auth/callback?error=" + QueryEscape(error) +
                                  "&error_description=The+user+said+no&code=ignored&state=" + QueryEscape(state));
        ExpectFailure(response, 400, "The sign-in service answered: " + error);
        EXPECT_EQ(response.body.find("<b>"), std::string::npos);
        // The state is right and the code is fresh, but the provider's error has already ended
        // this sign-in.
        ExpectFailure(Get(CallbackTarget(provider.Authorize(authorization), state)), 400, "state did not match");
    }
    EXPECT_TRUE(provider.TokenRequests().empty());
    EXPECT_FALSE(record->IsLoggedIn());
    // A provider's error without the pending state is a callback like any other.
    ExpectFailure(Get("/auth/callback?error=access_denied&state=forged"), 400, "state did not match");
}

TEST_F(SignIn, TheFailurePageIsSelfContainedInTheWindowsLook) {
    const auto response = Get("/auth/callback");
    ASSERT_EQ(response.status, 400);
    const std::string& page = response.body;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("background:rgb(27,38,54)"), std::string::npos);
    // Each of these would make the page load or run something from elsewhere.
    for (const char* outside : {"<script", "<link", "<img", "src=", "<iframe", "@import", "url("}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_EQ(response.HeaderValue("Cache-Control"), "no-store");
}

// The exchange has to survive whatever the token endpoint sends: a missing or mistyped id_token,
// bodies that are not a JSON object, an error status and an oversized body. Each must end in a
// page with its own reason and without a session.
TEST_F(SignIn, MalformedTokenRepliesBecomeTheirErrorReply) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // A message that ends in ": " is only the beginning of the expected reason, for a case whose
    // tail comes from the transport. The last body is such a case: 2 << 20 is 2,097,152 characters
    // inside the access token.
    const std::vector<Case> cases{
        {200, R"({"access_token":"at-x","token_type":"Bearer"})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":42})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":null})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":["a.b.c"]})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":{"jwt":"a.b.c"}})", "No id_token field in oauth2 token."},
        {200, R"({"access_token":"at-x","id_token":"not.a.jwt"})", "Failed to verify ID Token: oidc: malformed jwt: bad base64url encoding"},
        {200, "<html>", "Failed to exchange token: oauth2: cannot parse token reply: not a JSON object"},
        {200, "[]", "Failed to exchange token: oauth2: cannot parse token reply: not a JSON object"},
        {200, R"({"token_type":"Bearer"})", "Failed to exchange token: oauth2: server response missing access_token"},
        {503, "busy", "Failed to exchange token: oauth2: cannot fetch token: unexpected status code: 503"},
        {200, R"({"access_token":")" + std::string(2u << 20, 'a') + "\"}", "Failed to exchange token: oauth2: cannot fetch token: "},
    };
    for (const auto& test : cases) {
        // The scripted reply holds until the next row replaces it and is sent whatever the code
        // is, so the literal "code" will do below. Every row needs its own start because each
        // callback uses up the pending sign-in.
        provider.SetTokenReply(std::make_pair(test.status, test.body));
        const std::string authorization = BeginSignIn();
        const auto response = Get(CallbackTarget("code", QueryValue(authorization, "state")));
        if (test.message.ends_with(": ")) {
            EXPECT_EQ(response.status, 500) << test.message;
            EXPECT_TRUE(PageReason(response.body).starts_with(test.message)) << response.body;
        } else {
            ExpectFailure(response, 500, test.message);
        }
        EXPECT_FALSE(record->IsLoggedIn());
    }
}

// Wrong audience or issuer is a failed verification and gives 500, while a token that verifies but
// belongs to another sign-in gives 400. A nonce that is absent or not a string counts as one that
// does not match.
TEST_F(SignIn, AnIDTokenThatFailsVerificationOrCarriesAnotherNonceIsRefused) {
    struct Case {
        // Changes the claims before the provider issues the token, so the row tests the claim
        // alone.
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
        // Compares only the beginning, because a verification error may go on with details after
        // the expected text. The expected text is escaped to match the markup.
        EXPECT_TRUE(PageReason(response.body).starts_with(HTMLEscape(test.message))) << response.body;
        EXPECT_FALSE(record->IsLoggedIn());
    }
}

TEST_F(SignIn, AFormOnlyTokenEndpointCostsTwoRequestsOnceThenOneForExchangesAndRefreshes) {
    provider.SetClientAuth(testing::ClientAuth::FormOnly);
    ASSERT_EQ(SignInFully().status, 302);
    auto requests = provider.TokenRequests();
    // The first attempt sends the credentials in a Basic header and is refused; the second puts
    // them in the form and succeeds.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].authorization.starts_with("Basic "));
    EXPECT_EQ(requests[1].authorization, "");
    EXPECT_EQ(requests[1].form.at("client_id"), "file-manager");

    record->Logout();
    ASSERT_EQ(SignInFully().status, 302);
    // A token lives 300 seconds here, so this uses up its whole life and the next read has to
    // refresh.
    clock.Advance(300s);
    EXPECT_NE(record->GetAccessToken(), "");
    requests = provider.TokenRequests();
    // Two from the first sign-in, one exchange and one refresh. The style that worked is
    // remembered across the logout, so neither of the later two starts with a Basic attempt.
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(requests[i].authorization, "") << i;
        EXPECT_EQ(requests[i].form.at("client_secret"), FakeProvider::kClientSecret) << i;
    }
    EXPECT_EQ(requests[3].form.at("grant_type"), "refresh_token");
}

// With a life of 300 seconds, 289 leave 11 and the token is kept, while 291 leave 9 and it is
// renewed. The threshold therefore lies between the two.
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
        // Read before the renewal, which makes the provider issue the next one. A record that kept
        // sending the first refresh token would pass the first round and fail the second.
        const std::string expected = provider.LastRefreshToken();
        clock.Advance(300s);
        ASSERT_NE(record->GetAccessToken(), "") << i;
        EXPECT_EQ(provider.TokenRequests().back().form.at("refresh_token"), expected) << i;
    }
}

// All callers find the token expired at once; one refreshes, and the others must wait for its
// result instead of sending their own refresh.
TEST_F(SignIn, ConcurrentRequestsForAnExpiredTokenMakeOneRefreshRequest) {
    constexpr int kWorkers = 4;
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    testing_support::Latch start(kWorkers);
    std::vector<std::string> tokens(kWorkers);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                auto request = record->NewRequest("POST", "http://127.0.0.1:8081/v1alpha1/media", std::string("{}"));
                // Each worker writes just its own element of a vector that is already sized, so no
                // lock is needed. The second header of a built request is the authorization.
                tokens[static_cast<std::size_t>(i)] = request ? request->headers[1].value : "";
            });
        }
    }
    // One exchange and one refresh, whatever the number of workers.
    EXPECT_EQ(provider.TokenRequests().size(), 2u);
    for (const auto& token : tokens) EXPECT_EQ(token, "Bearer " + provider.LastAccessToken());
}

TEST_F(SignIn, WithoutARefreshTokenTheStoredTokenIsHandedOutEvenAfterItsExpiry) {
    provider.SetIssueRefreshToken(false);
    ASSERT_EQ(SignInFully().status, 302);
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Warning, "No refresh token available"));
    const std::string stored = provider.LastAccessToken();
    // Far beyond the token's life of 300 seconds. With nothing to renew it with, the record hands
    // it out as it is and leaves it to the called service to refuse it.
    clock.Advance(3600s);
    EXPECT_EQ(record->GetAccessToken(), stored);
    EXPECT_EQ(provider.TokenRequests().size(), 1u);
}

// A 400 or 401 from the token endpoint is final: the refresh token will not work again, so the
// session is dropped and further reads give an empty token without asking the provider.
TEST_F(SignIn, ARefusedRenewalEndsTheSignInSoThePagesSignInAgain) {
    for (const int status : {400, 401}) {
        ASSERT_EQ(SignInFully().status, 302) << status;
        const std::size_t before = provider.TokenRequests().size();
        clock.Advance(300s);
        provider.SetTokenReply(std::make_pair(status, R"({"error":"invalid_grant","error_description":"expired"})"));
        EXPECT_EQ(record->GetAccessToken(), "") << status;
        EXPECT_TRUE(shell.Logged(shell::LogLevel::Error, "Failed to get token: oauth2: \"invalid_grant\" \"expired\""));
        EXPECT_FALSE(record->IsLoggedIn()) << status;
        EXPECT_FALSE(record->Reconnecting()) << status;  // signed out, not waiting
        EXPECT_EQ(record->GetEmail(), "");
        EXPECT_EQ(record->GetAccessToken(), "");
        EXPECT_EQ(provider.TokenRequests().size(), before + 1) << status;
        // Removes the scripted refusal, which would otherwise also answer the exchange of the next
        // row's sign-in.
        provider.SetTokenReply(std::nullopt);
    }
}

// A 5xx says nothing about the refresh token, so the session stays and only the access token is
// missing for a while. Reconnecting is what lets the pages tell this from being signed out.
TEST_F(SignIn, AnUnreachableRenewalKeepsTheSessionAndWaitsBeforeAskingAgain) {
    for (const int status : {500, 503}) {
        record->Logout();
        ASSERT_EQ(SignInFully().status, 302);
        clock.Advance(300s);
        provider.SetTokenReply(std::make_pair(status, "busy"));
        const std::size_t before = provider.TokenRequests().size();
        // Both counts are taken just before the failing read, so the checks below measure that
        // read and the polls after it.
        const std::size_t logLines = shell.Logs().size();
        EXPECT_FALSE(record->Reconnecting());
        EXPECT_EQ(record->GetAccessToken(), "");
        EXPECT_TRUE(record->IsLoggedIn());
        EXPECT_TRUE(record->Reconnecting()) << status;
        // Every poll of the pages while it backs off: an empty token at once, no request, no log line.
        for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(record->GetAccessToken(), "");
        EXPECT_EQ(provider.TokenRequests().size(), before + 1) << status;
        EXPECT_EQ(shell.Logs().size(), logLines + 1) << status;
        EXPECT_TRUE(shell.Logged(shell::LogLevel::Error,
                                 "Failed to get token: oauth2: cannot fetch token: unexpected status code: " +
                                     std::to_string(status)));
        // Back again: the next attempt after the first wait (one second at most) renews the token.
        provider.SetTokenReply(std::nullopt);
        // The clock stands still until here, so all the polls above fell inside the wait. A full
        // second covers the longest first wait.
        clock.Advance(1s);
        const std::string renewed = record->GetAccessToken();
        EXPECT_EQ(renewed, provider.LastAccessToken());
        EXPECT_TRUE(record->IsLoggedIn());
        EXPECT_FALSE(record->Reconnecting()) << status;
    }
}

// The failure has to be shared as well: callers that come after the failed attempt find the wait
// in force, because the manual clock does not move, and get an empty token without a request.
TEST_F(SignIn, ConcurrentCallersDuringAFailedRenewalCauseOneRequest) {
    constexpr int kWorkers = 4;
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    provider.SetTokenReply(std::make_pair(503, "busy"));
    testing_support::Latch start(kWorkers);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_EQ(record->GetAccessToken(), "");
            });
        }
    }
    // The exchange of the sign-in and one failed refresh.
    EXPECT_EQ(provider.TokenRequests().size(), 2u);
    const auto logs = shell.Logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const auto& line) { return line.text.starts_with("Failed to get token: "); }), 1);
    EXPECT_TRUE(record->IsLoggedIn());
}

TEST_F(SignIn, LogoutForgetsTheSessionLocallyAndKeepsTheOrganization) {
    ASSERT_EQ(SignInFully().status, 302);
    record->SetOrganizationUUID("1111aaaa-0000-4000-8000-000000000000");
    record->Logout();
    // Goes past the old token's expiry, so a session that was only hidden would try to renew and
    // raise the request count.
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

TEST_F(SignIn, LogoutRevokesTheRefreshTokenAtTheProviderOnATask) {
    provider.SetRotateRefreshToken(true);
    ASSERT_EQ(SignInFully().status, 302);
    clock.Advance(300s);
    ASSERT_NE(record->GetAccessToken(), "");  // rotated: the latest refresh token is the one to revoke
    const std::string refreshToken = provider.LastRefreshToken();
    ASSERT_TRUE(provider.RefreshTokenValid(refreshToken));
    record->Logout();
    // The revocation runs on a task after Logout has returned, so its requests may be read only
    // once the shell is idle.
    shell.WaitIdle();
    const auto requests = provider.RevocationRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole form is compared: the client's credentials travel in the Basic header and must not
    // appear in the body as well.
    EXPECT_EQ(requests[0].form, (std::map<std::string, std::string>{{"token", refreshToken}, {"token_type_hint", "refresh_token"}}));
    EXPECT_TRUE(requests[0].authorization.starts_with("Basic "));
    EXPECT_FALSE(provider.RefreshTokenValid(refreshToken));
    // Nothing left to revoke on a second sign-out.
    record->Logout();
    shell.WaitIdle();
    EXPECT_EQ(provider.RevocationRequests().size(), 1u);
}

// Two different reasons for silence: the provider gave no refresh token, or its discovery document
// offers no place to revoke one.
TEST_F(SignIn, LogoutRevokesNothingWhereThereIsNothingToRevokeOrNoWayTo) {
    provider.SetIssueRefreshToken(false);
    ASSERT_EQ(SignInFully().status, 302);
    record->Logout();
    shell.WaitIdle();
    EXPECT_TRUE(provider.RevocationRequests().empty());

    provider.SetIssueRefreshToken(true);
    provider.SetRevocation(false);
    // A second record is needed because the fixture's one has already read a discovery document
    // with the revocation endpoint in it.
    shell::HeadlessShell other;
    auto withoutEndpoint = Started(other);
    ASSERT_EQ(SignInFully(withoutEndpoint.get()).status, 302);
    withoutEndpoint->Logout();
    other.WaitIdle();
    EXPECT_TRUE(provider.RevocationRequests().empty());
    EXPECT_FALSE(withoutEndpoint->IsLoggedIn());
    withoutEndpoint.reset();
}

TEST_F(SignIn, AFailedRevocationIsLoggedWithoutTheTokenAndSignsOutAllTheSame) {
    provider.SetRevocation(true, 503);
    ASSERT_EQ(SignInFully().status, 302);
    const std::string refreshToken = provider.LastRefreshToken();
    record->Logout();
    // Checked before WaitIdle: the local sign-out does not depend on how the revocation ends.
    EXPECT_FALSE(record->IsLoggedIn());
    shell.WaitIdle();
    EXPECT_EQ(provider.RevocationRequests().size(), 1u);
    EXPECT_TRUE(shell.Logged(shell::LogLevel::Warning,
                             "Failed to revoke the refresh token: oauth2: cannot revoke token: unexpected status code: 503"));
    EXPECT_FALSE(testing::AnyLogContains(shell, refreshToken));
}

TEST_F(SignIn, LogoutEndsTheProvidersSessionThroughItsEndSessionEndpointAtTheNextStart) {
    // Comes before the second record starts, which learns the endpoint from discovery.
    provider.SetEndSession(provider.Issuer() + "/logout");
    shell::HeadlessShell other;
    auto ending = Started(other);
    ASSERT_EQ(SignInFully(ending.get()).status, 302);
    // The provider wants the ID token as a hint of which session to end, so it has to survive
    // Logout until the sign-out starts.
    const std::string idToken = provider.LastIDToken();
    ASSERT_FALSE(idToken.empty());
    ending->Logout();
    other.WaitIdle();
    EXPECT_FALSE(ending->IsLoggedIn());
    EXPECT_TRUE(other.ClearedOrigins().empty());  // the provider needs its cookie to find the session

    const std::string port = std::to_string(ending->Port());
    // Logout changes what SignInURL gives: the pages call it as they would for a sign-in, and are
    // led through the provider's sign-out first.
    ASSERT_TRUE(ending->SignInURL().starts_with("http://127.0.0.1:" + port + "/auth/sign-out?ticket="));
    const auto start = Get(StartTarget(ending.get()), ending.get());
    ASSERT_EQ(start.status, 302);
    const std::string location = start.HeaderValue("Location").value_or("");
    EXPECT_TRUE(location.starts_with(provider.Issuer() + "/logout?")) << location;
    EXPECT_EQ(QueryValue(location, "id_token_hint"), idToken);
    EXPECT_EQ(QueryValue(location, "client_id"), FakeProvider::kClientID);
    EXPECT_EQ(QueryValue(location, "post_logout_redirect_uri"), "http://127.0.0.1:" + port + "/auth/signed-out");
    const std::string state = QueryValue(location, "state");
    ASSERT_GE(state.size(), 16u);
    // Taken: the pages' next start is a sign-in again.
    EXPECT_TRUE(ending->SignInURL().starts_with("http://127.0.0.1:" + port + "/?ticket="));

    // Only the provider's return with the state counts, once.
    ExpectFailure(Get("/auth/signed-out?state=someone-elses", ending.get()), 400, "state did not match");
    ExpectFailure(Get("/auth/signed-out", ending.get()), 400, "state did not match");
    EXPECT_TRUE(other.ClearedOrigins().empty());
    const auto back = Get("/auth/signed-out?state=" + QueryEscape(state), ending.get());
    EXPECT_EQ(back.status, 302);
    EXPECT_EQ(back.HeaderValue("Location"), pageOrigin + "/");
    // The cookies are cleared only on the provider's return, when it no longer needs them, and for
    // the provider's origin alone.
    EXPECT_EQ(other.ClearedOrigins(), std::vector<std::string>{provider.Base()});
    // The state is spent, so a repeated return is refused and clears nothing more.
    ExpectFailure(Get("/auth/signed-out?state=" + QueryEscape(state), ending.get()), 400, "state did not match");
    EXPECT_EQ(other.ClearedOrigins().size(), 1u);

    // The next sign-in starts at the provider's form as the first did.
    ASSERT_EQ(SignInFully(ending.get()).status, 302);
    EXPECT_TRUE(ending->IsLoggedIn());
    EXPECT_FALSE(testing::AnyLogContains(other, idToken));
    ending.reset();
}

// With no provider page to visit there is nothing to wait for: the cookies go during Logout itself
// and SignInURL offers an ordinary sign-in right away.
TEST_F(SignIn, WithoutAnEndSessionEndpointLogoutForgetsTheProvidersCookiesAtOnce) {
    ASSERT_EQ(SignInFully().status, 302);
    record->Logout();
    EXPECT_EQ(shell.ClearedOrigins(), std::vector<std::string>{provider.Base()});
    EXPECT_TRUE(record->SignInURL().find("/?ticket=") != std::string::npos) << record->SignInURL();
    // Signed out already: nothing more to forget.
    record->Logout();
    EXPECT_EQ(shell.ClearedOrigins().size(), 1u);
}

TEST_F(SignIn, TheSignOutPathsChangeNothingWithoutTheTicketOrAPreparedSignOut) {
    provider.SetEndSession(provider.Issuer() + "/logout");
    shell::HeadlessShell other;
    auto ending = Started(other);
    ASSERT_EQ(SignInFully(ending.get()).status, 302);
    ending->Logout();
    const std::string prepared = ending->SignInURL();
    ExpectPlain(Get("/auth/sign-out", ending.get()), 403, "Forbidden");
    ExpectPlain(Get("/auth/sign-out?ticket=wrong", ending.get()), 403, "Forbidden");
    // A request without the right ticket must not use up the prepared sign-out, or the provider's
    // session would stay open.
    EXPECT_EQ(ending->SignInURL(), prepared);  // still prepared
    ASSERT_EQ(Get(StartTarget(ending.get()), ending.get()).status, 302);
    // Nothing prepared any more: the start goes back to the pages.
    const auto again = Get(prepared.substr(prepared.find("/auth/")), ending.get());
    EXPECT_EQ(again.status, 302);
    EXPECT_EQ(again.HeaderValue("Location"), pageOrigin + "/");
    // Starting the sign-out clears no cookies; only the provider's return does, and it never came
    // here.
    EXPECT_TRUE(other.ClearedOrigins().empty());
    ending.reset();
}

// Gathers every secret of a sign-in, a renewal and some failures, and then searches the whole log
// for each of them.
TEST_F(SignIn, NoLogLineCarriesATokenACodeTheSecretOrTheVerifier) {
    provider.SetRotateRefreshToken(true);
    const std::string authorization = BeginSignIn();
    const std::string code = provider.Authorize(authorization);
    ASSERT_EQ(Get(CallbackTarget(code, QueryValue(authorization, "state"))).status, 302);
    std::vector<std::string> secrets{code, FakeProvider::kClientSecret, QueryValue(authorization, "state"),
                                     QueryValue(authorization, "nonce"), provider.LastAccessToken(),
                                     provider.LastRefreshToken()};
    // The verifier never shows up in a URL; the form of the first exchange is where the test can
    // get at it.
    const auto exchange = provider.TokenRequests().front();
    secrets.push_back(exchange.form.at("code_verifier"));
    secrets.push_back(SessionTestAccess::LiveToken(*record).raw.at("id_token").get<std::string>());
    secrets.push_back(SessionTestAccess::RawClaims(*record).value_or(""));
    // A renewal brings a new access token and perhaps a new refresh token, which join the list so
    // that the later failures are checked against them too.
    clock.Advance(300s);
    ASSERT_NE(record->GetAccessToken(), "");
    secrets.push_back(provider.LastAccessToken());
    secrets.push_back(provider.LastRefreshToken());
    // Failures log their reasons: none of them may carry a secret either.
    clock.Advance(300s);
    provider.SetTokenReply(std::make_pair(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(record->GetAccessToken(), "");
    // A further sign-in under another way of authenticating adds log lines; its answer is ignored
    // because only the log matters here.
    provider.SetClientAuth(testing::ClientAuth::BasicOnly);
    (void)SignInFully();

    ASSERT_FALSE(shell.Logs().empty());
    for (const auto& secret : secrets) {
        // Guards the search itself: an empty string is found in every line and a very short one
        // could match by chance, so a secret that was not collected must stop the test here.
        ASSERT_GE(secret.size(), 10u);
        EXPECT_FALSE(testing::AnyLogContains(shell, secret)) << "a log line carries " << secret;
    }
}

TEST_F(SignIn, RequestsWithOddQueriesAreAnsweredWithoutHarm) {
    const std::string state = QueryValue(BeginSignIn(), "state");
    // Broken percent escapes, empty parameters, a very long state and an encoded NUL byte. None
    // equals the pending state, so each gets 400.
    for (const std::string& target : std::vector<std::string>{"/auth/callback?state=%zz&code=%", "/auth/callback?&&&=&state",
                                                              "/auth/callback?state=" + std::string(6000, 'x'),
                                                              "/auth/callback?code=%00&state=%00"}) {
        EXPECT_EQ(Get(target).status, 400) << target.substr(0, 60);
    }
    // Far over the server's request-line limit.
    EXPECT_GE(Get("/auth/callback?state=" + std::string(20000, 'y')).status, 400);
    // The pending sign-in is untouched by all of that.
    ExpectFailure(Get("/auth/callback?code=bogus&state=" + state), 500,
                "Failed to exchange token: oauth2: \"invalid_grant\" \"refused by the fake provider\"");
}

// Readers use the session while it is created and dropped over and over. They check no values, as
// any moment may be signed in or out; what counts is that every round completes.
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
        // An EXPECT on purpose of control flow: an ASSERT would leave the test before done is set,
        // and the readers' destructors would then wait forever for loops that never end.
        EXPECT_EQ(SignInFully().status, 302);
        record->Logout();
    }
    done.store(true);
    // Clearing the vector joins the threads. This works only after done is set, since the loops
    // look at that flag and not at a stop token.
    readers.clear();
    EXPECT_FALSE(record->IsLoggedIn());
}

TEST_F(SignIn, StoppingTheServerClosesThePort) {
    // Read before the stop, while the record still has the port.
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
    // The other server binds the port and holds it until the end of the test, so the record cannot
    // get it.
    options.callbackPort = squatter.bind_to_any_port("127.0.0.1");
    ASSERT_GT(options.callbackPort, 0);
    auto result = OIDC(options).Setup(ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "callback server: cannot listen on 127.0.0.1:" + std::to_string(options.callbackPort) +
                                          ": the port is taken by another program");
    options.callbackPort = 0;

    // The reply replaces the discovery document, and the error is the expected beginning of the
    // message.
    struct Case {
        std::optional<std::pair<int, std::string>> reply;
        std::string error;
    };
    const std::string issuer = provider.Issuer();
    // The documents grow more complete from row to row, so each gets past the checks of the rows
    // before it. The issuer must match to the character, which a single trailing slash breaks. The
    // last body is 2,097,152 blanks, where only the start of the message is fixed.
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
    // One record goes through all the failures, which shows that a failed Setup leaves nothing
    // behind to hinder the next.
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
    // Serving after the same record has failed in every row above.
    ASSERT_TRUE(record.Serving());
    const int port = record.Port();
    net::Request visit;
    visit.url = record.SignInURL();
    auto response = net::Perform(visit);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_FALSE(record.IsLoggedIn());

    // Again (a second start-up call): the same server, only the context changes.
    shell::HeadlessShell later;
    ASSERT_TRUE(record.Setup(shell::Context(later)));
    EXPECT_EQ(record.Port(), port);
}

// Stands in for the time between start-up attempts: each wait ends when the test says so.
struct ScriptedWaits {
    // Guards delays, which the retrier's thread writes and the test reads.
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> delays;
    std::counting_semaphore<> waiting{0};  // one release per wait begun
    std::counting_semaphore<> proceed{0};  // the test ends one wait

    Waiter AsWaiter() {
        // Captures this, so the object must outlive the record that holds the waiter; the tests
        // declare it before the record.
        return [this](std::stop_token stop, std::chrono::milliseconds delay) {
            {
                // The delay is stored before the wait is announced, so a test that has acquired
                // waiting is sure to find it in Delays().
                std::lock_guard lock(mutex);
                delays.push_back(delay);
            }
            // Turns a stop request into one more permit, without which the acquire below would
            // block for good. If the stop was requested earlier, the callback runs at once in its
            // constructor.
            std::stop_callback wake(stop, [this] { proceed.release(); });
            waiting.release();
            proceed.acquire();
            // True means the wait ran its course and false that it was cut short by the stop
            // token.
            return !stop.stop_requested();
        };
    }
    std::vector<std::chrono::milliseconds> Delays() {
        std::lock_guard lock(mutex);
        return delays;
    }
};

// Keeps a reference to waits inside the returned options, through the waiter.
Options StartUpOptions(const FakeProvider& provider, ScriptedWaits& waits) {
    Options options;
    options.issuer = provider.Issuer();
    options.clientID = FakeProvider::kClientID;
    options.clientSecret = FakeProvider::kClientSecret;
    options.wait = waits.AsWaiter();
    return options;
}

TEST(StartUp, AnUnreachableProviderIsTriedAgainWithBackoffUntilItAnswers) {
    shell::HeadlessShell shell;
    FakeProvider provider;
    ScriptedWaits waits;
    provider.SetDiscovery(std::make_pair(503, "{}"));
    OIDC record(StartUpOptions(provider, waits));
    EXPECT_EQ(record.SignInError(), "");

    // The failed first attempt is reported to the caller and also sets the retrier going, whose
    // first wait the loop below picks up.
    const auto result = record.Setup(shell::Context(shell));
    ASSERT_FALSE(result);
    EXPECT_EQ(record.SignInError(), "oidc: discovery failed: unexpected status code: 503");
    EXPECT_EQ(record.SignInError(), result.error().message);
    constexpr int kRetries = 4;
    for (int retry = 0; retry < kRetries; ++retry) {
        // Blocks until the retrier is in its next wait, so the checks run between attempts and
        // never during one.
        waits.waiting.acquire();
        EXPECT_FALSE(record.Serving());
        EXPECT_EQ(record.SignInURL(), "");
        waits.proceed.release();  // the retry fails like the first attempt
    }
    // The fifth wait begins only after the fourth retry has failed, so the delays and the log are
    // complete for the checks that follow.
    waits.waiting.acquire();
    const auto delays = waits.Delays();
    ASSERT_EQ(delays.size(), kRetries + 1u);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        // The upper bound doubles each time: 1000, 2000, 4000, 8000 and 16000 ms. Each delay may
        // lie anywhere from half the bound to the bound, for example 2000 to 4000 ms for the
        // third.
        const auto longest = std::chrono::milliseconds(1000 << i);
        EXPECT_GE(delays[i], longest / 2) << i;
        EXPECT_LE(delays[i], longest) << i;
    }
    const auto logs = shell.Logs();
    // Five attempts have failed but only four lines are expected: the first failure went back to
    // the caller of Setup, and the retries log their own.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const auto& line) { return line.text == "oidc: discovery failed: unexpected status code: 503"; }),
              kRetries);

    provider.SetDiscovery(std::nullopt);
    // The provider is repaired before the wait is ended, so the attempt that follows is sure to
    // see the good document.
    waits.proceed.release();
    // The retrier's own attempt starts the server; nothing else calls Start here.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!record.Serving() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The loop above also ends when 30 seconds of real time are over, so this tells success from
    // giving up.
    ASSERT_TRUE(record.Serving());
    EXPECT_EQ(record.SignInError(), "");
    EXPECT_EQ(waits.Delays().size(), kRetries + 1u);  // no wait after the success
    net::Request visit;
    visit.url = record.SignInURL();
    auto response = net::Perform(visit);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
}

TEST(StartUp, ThePagesLearnWhenTheNextTryComesAndCanMakeItNow) {
    shell::HeadlessShell shell;
    FakeProvider provider;
    ScriptedWaits waits;
    provider.SetDiscovery(std::make_pair(503, "{}"));
    OIDC record(StartUpOptions(provider, waits));
    // Zero stands for no planned attempt, both before the first failure and after the success.
    EXPECT_EQ(record.SignInRetry(), 0ms);
    EXPECT_FALSE(record.RetrySignInNow());  // nothing planned yet

    ASSERT_FALSE(record.Setup(shell::Context(shell)));
    waits.waiting.acquire();
    // Index 0 exists because waiting has been acquired.
    const auto planned = waits.Delays().at(0);
    EXPECT_GT(record.SignInRetry(), 0ms);
    // The remaining time shrinks as real time passes, so it can equal the planned delay at most.
    EXPECT_LE(record.SignInRetry(), planned);

    // The scripted wait never ends by itself: only "try now" ends it.
    provider.SetDiscovery(std::nullopt);
    // Ends the wait through its stop token: the test releases no permit itself, so the stop
    // callback is the only thing that can wake the waiter.
    EXPECT_TRUE(record.RetrySignInNow());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!record.Serving() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(record.Serving());
    // The hurried attempt succeeded, so no second wait was begun.
    EXPECT_EQ(waits.Delays().size(), 1u);
    EXPECT_EQ(record.SignInRetry(), 0ms);
    EXPECT_FALSE(record.RetrySignInNow());
}

TEST(StartUp, TheRetrierEndsWithTheRecordEvenWhileItWaits) {
    shell::HeadlessShell shell;
    FakeProvider provider;
    ScriptedWaits waits;
    provider.SetDiscovery(std::make_pair(404, "{}"));
    // Held by a pointer so the test can destroy the record at a chosen moment, while the shell and
    // the waits still exist.
    auto record = std::make_unique<OIDC>(StartUpOptions(provider, waits));
    ASSERT_FALSE(record->Setup(shell::Context(shell)));
    ASSERT_FALSE(record->Setup(shell::Context(shell)));  // a second start-up call: still one retrier
    // Makes sure the retrier is inside its wait before the record goes, which is the case under
    // test.
    waits.waiting.acquire();
    record.reset();  // returns only once the retrier has stopped waiting and ended
    // One delay means that the second Setup started no retrier of its own and that the stopped one
    // did not begin another wait.
    EXPECT_EQ(waits.Delays().size(), 1u);
}

}  // namespace
}  // namespace oidc
