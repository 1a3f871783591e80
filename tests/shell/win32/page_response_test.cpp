/*
 * Checks how a request URI becomes a page response. PathUnderOrigin first reduces the URI to a
 * path, or to nothing when the origin differs; ServePageRequest then looks a path up in an
 * embedded tree and builds status, body and headers. A map wrapped in a lookup function stands in
 * for the embedded files.
 */
#include "shell/win32/page_response.hpp"

#include <gtest/gtest.h>

#include <map>

#include "shell/win32/page_origin.hpp"

namespace shell::win32 {
namespace {

const std::string kPolicy = "default-src 'self'";

// The lookup owns the map, so it stays valid after the argument is gone. The transparent
// std::less<> lets find take a string_view without building a string.
EmbeddedLookup Tree(std::map<std::string, std::string, std::less<>> files) {
    return [files = std::move(files)](std::string_view path) -> std::optional<std::string> {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
}

TEST(PathUnderOrigin, TakesThePathWithoutQueryOrFragment) {
    // The origin has to end where the path, query or fragment begins: ".evil" and ":8080" follow
    // the full text of kOrigin and still name other origins. A URI without a path yields "/".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://zovarez.localhost", "/"},
        {"http://zovarez.localhost/", "/"},
        {"http://zovarez.localhost?x=1", "/"},
        {"http://zovarez.localhost/assets/app.js?v=2#top", "/assets/app.js"},
        {"http://zovarez.localhost/drones#list", "/drones"},
        {"http://zovarez.localhost.evil/", std::nullopt},
        {"http://zovarez.localhost:8080/", std::nullopt},
        {"https://zovarez.localhost/", std::nullopt},
        {"http://other/", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(PathUnderOrigin(uri, kOrigin), path) << uri;
}

TEST(ServePageRequest, ServesTheTreeWithTheSecurityPolicyAndFallsBackToTheIndex) {
    const auto tree = Tree({{"/index.html", "<html>"}, {"/assets/app.js", "js"}, {"/assets/style.css", "css"}});
    struct Case {
        std::string uri;
        std::string body;
        std::string contentType;
    };
    // Paths must match a key exactly. "/assets/../../secret" is not resolved and "/assets//app.js"
    // is not collapsed, so both miss and get the index with status 200 and its own content type.
    const std::vector<Case> cases = {
        {"http://zovarez.localhost/", "<html>", "text/html"},
        {"http://zovarez.localhost/index.html", "<html>", "text/html"},
        {"http://zovarez.localhost/assets/app.js?v=1", "js", "text/javascript"},
        {"http://zovarez.localhost/assets/style.css", "css", "text/css"},
        {"http://zovarez.localhost/upload/progress", "<html>", "text/html"},  // a client-side route
        {"http://zovarez.localhost/assets/../../secret", "<html>", "text/html"},
        {"http://zovarez.localhost/assets//app.js", "<html>", "text/html"},
    };
    for (const auto& [uri, body, type] : cases) {
        const PageResponse response = ServePageRequest(uri, kOrigin, tree, kPolicy);
        EXPECT_EQ(response.status, 200) << uri;
        EXPECT_EQ(response.body, body) << uri;
        EXPECT_NE(response.headers.find("Content-Type: " + type), std::string::npos) << response.headers;
        // The leading line break requires the policy to start a header line of its own.
        EXPECT_NE(response.headers.find("\r\nContent-Security-Policy: " + kPolicy), std::string::npos) << response.headers;
    }
}

TEST(ServePageRequest, RefusesForeignRequestsAndATreeWithoutIndex) {
    const auto tree = Tree({{"/index.html", "<html>"}});
    // The tree does hold /index.html, so this 404 comes from the origin and not from a missing
    // file.
    const PageResponse foreign = ServePageRequest("http://zovarez.localhost.evil/index.html", kOrigin, tree, kPolicy);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.body, kUnknownOrigin);
    EXPECT_EQ(foreign.headers.find("Content-Security-Policy"), std::string::npos);

    // With no index there is nothing to fall back to, so even "/" is a 404.
    const PageResponse empty = ServePageRequest("http://zovarez.localhost/", kOrigin, Tree({}), kPolicy);
    EXPECT_EQ(empty.status, 404);
    EXPECT_EQ(empty.reason, "Not Found");
    EXPECT_EQ(empty.body, kPageNotFound);
}

}  // namespace
}  // namespace shell::win32
