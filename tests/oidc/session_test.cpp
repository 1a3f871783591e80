/*
 * Checks how a sign-in record reads its stored session and turns it into requests, without any
 * network. The tests work on records whose transport only counts calls and returns an error, and
 * sign-ins are written straight into the private state through SessionTestAccess. Results are then
 * read back from the getters, from the headers NewRequest builds and from the log lines the
 * headless shell collected. A record is built on a shell, so that shell has to exist first and
 * outlive it.
 */
#include <gtest/gtest.h>

#include "oidc/oidc.hpp"
#include "session_access.hpp"
#include "test_support.hpp"

namespace oidc {
namespace {

// Returns the value of the first header whose name matches exactly, case included; nullopt tells
// an absent header from an empty one.
std::optional<std::string> HeaderOf(const net::Request& request, const std::string& name) {
    for (const auto& header : request.headers) {
        if (header.name == name) return header.value;
    }
    return std::nullopt;
}

// A record that never reaches a provider: its transport fails the test if used.
class SessionRecord : public ::testing::Test {
protected:
    SessionRecord() { record = Record(shell); }
    std::shared_ptr<OIDC> Record(shell::HeadlessShell& on) {
        Options options;
        // The lambda keeps a pointer to the fixture, so no record made here may outlive the test.
        options.transport = [this](const net::Request&) -> base::Result<net::Response> {
            ++requests;
            return base::Fail("no provider in this test");
        };
        return std::make_shared<OIDC>(shell::Context(on), options);
    }
    static void StoreSignIn(OIDC& on, std::string claims) {
        SessionTestAccess::StoreSignIn(on, Token{"at-stored", "Bearer", "", std::nullopt, {}}, std::move(claims));
    }

    // Members are destroyed in reverse order, so record goes before the counter and the shell it
    // uses.
    shell::HeadlessShell shell;
    std::atomic<int> requests{0};
    std::shared_ptr<OIDC> record;
};

TEST_F(SessionRecord, BeforeAnySignInEverythingIsEmptyAndNothingIsLogged) {
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_EQ(record->GetAccessToken(), "");
    EXPECT_EQ(record->GetEmail(), "");
    EXPECT_EQ(record->GetName(), "");
    auto request = record->NewRequest("POST", "http://127.0.0.1:8081/v1alpha1/media", std::string(R"({"a":1})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, R"({"a":1})");
    EXPECT_EQ(HeaderOf(*request, "Content-Type"), "application/json");
    // Signed out, the header is still there: the prefix followed by the empty token.
    EXPECT_EQ(HeaderOf(*request, "Authorization"), "Bearer ");
    EXPECT_EQ(HeaderOf(*request, "Current-Organization"), std::nullopt);
    EXPECT_FALSE(request->stop.stop_possible());  // no caller's cancellation reaches it
    EXPECT_TRUE(shell.Logs().empty());
    EXPECT_EQ(requests.load(), 0);
}

// Logout drops the token but not the organization; only setting an empty one removes the header.
TEST_F(SessionRecord, TheOrganizationHeaderFollowsTheSelectionAndOutlivesLogout) {
    StoreSignIn(*record, R"({"email":"e"})");
    record->SetOrganizationUUID("2222aaaa-0000-4000-8000-000000000000");
    auto request = record->NewRequest("GET", "http://127.0.0.1/x", std::nullopt);
    EXPECT_EQ(HeaderOf(*request, "Authorization"), "Bearer at-stored");
    EXPECT_EQ(HeaderOf(*request, "Current-Organization"), "2222aaaa-0000-4000-8000-000000000000");

    record->Logout();
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_EQ(record->GetAccessToken(), "");
    request = record->NewRequest("GET", "http://127.0.0.1/x", std::nullopt);
    EXPECT_EQ(HeaderOf(*request, "Authorization"), "Bearer ");
    EXPECT_EQ(HeaderOf(*request, "Current-Organization"), "2222aaaa-0000-4000-8000-000000000000");

    record->SetOrganizationUUID("");
    request = record->NewRequest("GET", "http://127.0.0.1/x", std::nullopt);
    EXPECT_EQ(HeaderOf(*request, "Current-Organization"), std::nullopt);
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(SessionRecord, NewRequestRefusesAnInvalidMethodOrURL) {
    struct Case {
        const char* method;
        const char* url;
        bool valid;
    };
    for (const auto& [method, url, valid] : {
             // A line break in the method would begin a header line of its own, so it is refused
             // like the space; URLs need http or https and a well-formed host.
             Case{"GET", "https://media.example/v1alpha1/media/1/upload", true},
             Case{"PATCH", "http://[::1]:8081/x?y=z", true},
             Case{"", "http://127.0.0.1/", false},
             Case{"GET POST", "http://127.0.0.1/", false},
             Case{"GET\r\nX-Evil: 1", "http://127.0.0.1/", false},
             Case{"GET", "", false},
             Case{"GET", "not a url", false},
             Case{"GET", "ftp://127.0.0.1/file", false},
             Case{"GET", "http://exa mple.com/", false},
         }) {
        EXPECT_EQ(record->NewRequest(method, url, std::nullopt).has_value(), valid) << method << " " << url;
    }
}

// A wrong type yields an empty string and one error line, while a missing or null claim yields the
// empty string silently. A number as email leaves the name readable.
TEST_F(SessionRecord, ClaimsOfTheWrongTypeAreLoggedAndMissingOnesAreNot) {
    struct Case {
        const char* claims;
        const char* email;
        const char* name;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {R"({"email":"pilot@example.test","name":"Test Pilot"})", "pilot@example.test", "Test Pilot", {}},
        {R"({"email":5,"name":"Test Pilot"})", "", "Test Pilot",
         {"Failed to unmarshal IDTokenClaims: cannot unmarshal number into the string claim \"email\""}},
        {R"({"email":"pilot@example.test"})", "pilot@example.test", "", {}},
        {R"({"email":null,"name":["a"]})", "", "",
         {"Failed to unmarshal IDTokenClaims: cannot unmarshal array into the string claim \"name\""}},
    };
    for (const auto& test : cases) {
        // A shell for each case, so that its log holds only that case's lines.
        shell::HeadlessShell local;
        const auto signedIn = Record(local);
        StoreSignIn(*signedIn, test.claims);
        EXPECT_EQ(signedIn->GetEmail(), test.email) << test.claims;
        EXPECT_EQ(signedIn->GetName(), test.name) << test.claims;
        std::vector<std::string> errors;
        for (const auto& line : local.Logs()) {
            EXPECT_EQ(line.level, shell::LogLevel::Error);
            errors.push_back(line.text);
        }
        EXPECT_EQ(errors, test.errors) << test.claims;
    }
}

}  // namespace
}  // namespace oidc
