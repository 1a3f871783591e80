// The real code flow against the local cloud's identity provider, with a scripted browser.
#include <strings.h>

#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "oidc/oidc.hpp"
#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"
#include "support/local_cloud.hpp"
#include "support/test_server.hpp"
#include "test_support.hpp"
#include "zovarez/settings.hpp"

namespace oidc {
namespace {

using testing_support::LocalCloud;

// Just enough of a browser for the provider's pages: cookies, redirects, its two forms.
class ScriptedBrowser {
public:
    // Follows the sign-in from the authorization URL until the provider sends it to the callback.
    std::string SignIn(std::string url, const std::string& email, const std::string& password) {
        // Each pass follows one redirect or submits one form; the bound ends a redirect loop or a
        // login page that keeps coming back.
        for (int step = 0; step < 12; ++step) {
            // Tested before fetching, so the callback URL is returned unvisited and the caller can
            // make that request itself.
            if (url.find("/auth/callback") != std::string::npos) return url;
            auto response = Go("GET", url, "");
            // net::Perform returns redirects rather than following them, which lets each hop pass
            // through the cookie handling in Go.
            if (response.status == 302 || response.status == 303) {
                url = Resolve(url, response.HeaderValue("Location").value_or(""));
                continue;
            }
            // Failures come back as text in place of a URL; the caller's check of the callback
            // prefix then fails and prints the reason.
            if (response.status != 200) return "unexpected status " + std::to_string(response.status) + " at " + url;
            std::smatch form;
            // The match refers into response.body, so the response must outlive it. The pattern
            // needs method before action, written exactly like this.
            if (!std::regex_search(response.body, form, std::regex(R"re(<form method="post" action="([^"]+)")re"))) {
                return "no form at " + url;
            }
            // The attribute is HTML-escaped: "/x?a=1&amp;b=2" has to become "/x?a=1&b=2" before it
            // is used as a URL.
            const std::string action = std::regex_replace(form[1].str(), std::regex("&amp;"), "&");
            const std::string target = Resolve(url, action);
            // Credentials go only to a form whose action ends in "/login"; another form is
            // submitted with an empty body.
            const std::string body = action.ends_with("/login")
                                         ? EncodeForm({{"email", email}, {"password", password}})
                                         : std::string();
            auto posted = Go("POST", target, body);
            if (posted.status != 302 && posted.status != 303) return "form refused with " + std::to_string(posted.status);
            url = Resolve(target, posted.HeaderValue("Location").value_or(""));
        }
        return "the sign-in did not reach the callback";
    }

private:
    static std::string Resolve(const std::string& base, const std::string& location) {
        if (location.find("://") != std::string::npos) return location;
        const auto origin = base.substr(0, base.find('/', base.find("://") + 3));
        return origin + location;
    }
    // Sends one request with the cookies gathered so far and takes up those the reply sets. A
    // failed transfer yields a default response, so its error text is not passed on.
    net::Response Go(const std::string& method, const std::string& url, const std::string& body) {
        net::Request request;
        request.method = method;
        request.url = url;
        request.body = body;
        if (method == "POST") request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        std::string cookie;
        for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
        if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
        auto response = net::Perform(request);
        if (!response) return {};
        for (const auto& header : response->headers) {
            // Header names ignore case; the length check keeps a longer name that merely begins
            // with "set-cookie" from matching.
            if (header.name.size() != 10 || strncasecmp(header.name.c_str(), "set-cookie", 10) != 0) continue;
            // "sid=abc; Path=/" is cut to "sid=abc" and stored as sid with value abc. Attributes
            // such as path and expiry are ignored, so cookies go with each later request.
            const auto pair = header.value.substr(0, header.value.find(';'));
            const auto equals = pair.find('=');
            if (equals == std::string::npos) continue;
            const auto value = pair.substr(equals + 1);
            // An empty value is taken as the server deleting the cookie.
            if (value.empty()) {
                cookies_.erase(pair.substr(0, equals));
            } else {
                cookies_[pair.substr(0, equals)] = value;
            }
        }
        return *response;
    }

    std::map<std::string, std::string> cookies_;
};

TEST(LocalCloudSignIn, TheRealCodeFlowEndsSignedInWithTheClaimsAndTheTokenRenews) {
    if (!LocalCloud::Installed()) {
        GTEST_SKIP() << "the local cloud is not installed (run scripts/setup or cloud/setup)";
    }
    // Chosen before either side starts, because the provider and the client must agree on the
    // callback port.
    const int port = testing_support::FreePort();
    ASSERT_GT(port, 0);
    constexpr int kAccessTokenTTL = 30;
    LocalCloud cloud({.callbackPort = port, .accessTokenTTL = kAccessTokenTTL});
    auto up = cloud.Start();
    ASSERT_TRUE(up) << up.error().message << "\n" << cloud.Log();

    shell::HeadlessShell shell;
    // Starts at the system time because the provider, which is not given this clock, has to agree
    // with it about token lifetimes.
    testing::ManualClock clock{std::chrono::system_clock::now()};
    Options options;
    options.issuer = cloud.Issuer();
    options.clientID = zovarez::settings::kOidcClientId;
    options.clientSecret = zovarez::settings::kOidcClientSecret;
    options.callbackPort = port;
    options.pageOrigin = "http://localhost:34115";
    options.clock = clock.AsClock();
    auto record = std::make_shared<OIDC>(shell::Context(shell), options);
    auto started = record->Start();
    ASSERT_TRUE(started) << started.error().message;

    net::Request visit;
    visit.url = record->SignInURL();
    auto root = net::Perform(visit);
    ASSERT_TRUE(root);
    // The sign-in URL is answered by the record itself, which redirects to the provider's
    // authorization page.
    ASSERT_EQ(root->status, 302);
    const std::string authorization = root->HeaderValue("Location").value_or("");
    ASSERT_TRUE(authorization.starts_with(cloud.Issuer())) << authorization;

    ScriptedBrowser browser;
    const std::string callback = browser.SignIn(authorization, "pilot@example.test", "pilot-password");
    ASSERT_TRUE(callback.starts_with("http://127.0.0.1:" + std::to_string(port) + "/auth/callback?")) << callback;
    net::Request back;
    back.url = callback;
    // Plays the browser's last hop: this request delivers the code to the record, which must be
    // signed in by the time it answers with the redirect to the page.
    auto done = net::Perform(back);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 302) << done->body;
    EXPECT_EQ(done->HeaderValue("Location"), "http://localhost:34115/");

    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_EQ(record->GetEmail(), "pilot@example.test");
    EXPECT_EQ(record->GetName(), "Test Pilot");
    const std::string first = record->GetAccessToken();
    ASSERT_FALSE(first.empty());

    // Moves 21 seconds into a 30-second lifetime. Nine seconds remain, so a different token shows
    // that renewal happens ahead of expiry.
    clock.Advance(std::chrono::seconds(kAccessTokenTTL - 9));
    const std::string renewed = record->GetAccessToken();
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    for (const auto& line : shell.Logs()) EXPECT_NE(line.level, shell::LogLevel::Error) << line.text;

    // The renewed token opens the API.
    auto query = record->NewRequest("POST", cloud.GraphQL(), std::string(R"({"query":"query Organizations { organizations { uuid name } }"})"));
    ASSERT_TRUE(query);
    auto answer = net::Perform(*query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    // GraphQL can report errors under a 200 status, so the body is checked for real data as well.
    EXPECT_NE(answer->body.find("Alpha Aerial"), std::string::npos) << answer->body;

    // Sign-out revokes the refresh token at the provider's revocation endpoint.
    record->Logout();
    // Waits for background work first; otherwise the missing log line could merely mean that the
    // revocation had not finished.
    shell.WaitIdle();
    EXPECT_FALSE(testing::AnyLogContains(shell, "Failed to revoke the refresh token"));
    EXPECT_FALSE(record->IsLoggedIn());
}

}  // namespace
}  // namespace oidc
