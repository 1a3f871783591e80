// The app:// handler's decisions, without a window: which asset a request gets, or why not.
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "support/temp_tree.hpp"

namespace {

namespace fs = std::filesystem;
using shell::ResolveAsset;

constexpr const char* kOrigin = "app://zovarez";

// A pages' tree in memory that remembers every path it was asked for.
struct FakeTree {
    std::map<std::string, std::string, std::less<>> files;
    std::vector<std::string> asked;

    std::optional<std::string> operator()(std::string_view path) {
        asked.emplace_back(path);
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
};

FakeTree Pages() {
    return FakeTree{{{"/index.html", "index"},
                     {"/nested/index.html", "nested index"},
                     {"/assets/app.js", "app"},
                     {"/assets/style.css", "style"},
                     {"/assets/.hidden", "hidden"},
                     {"/assets%2Fapp.js", "encoded"},
                     {"/logo.svg", "logo"}},
                    {}};
}

struct Case {
    const char* name;
    const char* uri;
    const char* path;
    const char* served;  // the asset served, or nullptr when refused
    const char* contentType;
    const char* body;
};

TEST(ResolveAsset, ServesAssetsAndGivesEveryOtherPathTheIndexPage) {
    const Case cases[] = {
        {"the root", "app://zovarez/", "/", "/index.html", "text/html", "index"},
        {"the bare origin", "app://zovarez", "", "/index.html", "text/html", "index"},
        {"the index by name", "app://zovarez/index.html", "/index.html", "/index.html", "text/html", "index"},
        {"an index deeper down is the root index", "app://zovarez/nested/index.html", "/nested/index.html",
         "/index.html", "text/html", "index"},
        {"a script", "app://zovarez/assets/app.js", "/assets/app.js", "/assets/app.js", "text/javascript", "app"},
        {"a style sheet", "app://zovarez/assets/style.css", "/assets/style.css", "/assets/style.css", "text/css",
         "style"},
        {"a dot file is a plain name", "app://zovarez/assets/.hidden", "/assets/.hidden", "/assets/.hidden",
         "application/octet-stream", "hidden"},
        {"an encoded slash is part of the name", "app://zovarez/assets%2Fapp.js", "/assets%2Fapp.js",
         "/assets%2Fapp.js", "text/javascript", "encoded"},
        {"a client-side route", "app://zovarez/drones/42", "/drones/42", "/index.html", "text/html", "index"},
        {"a missing asset", "app://zovarez/assets/gone.js", "/assets/gone.js", "/index.html", "text/html", "index"},
        {"a query left in the path is no asset", "app://zovarez/assets/app.js?v=1", "/assets/app.js?v=1",
         "/index.html", "text/html", "index"},
        {"an escape with ..", "app://zovarez/../etc/passwd", "/../etc/passwd", "/index.html", "text/html", "index"},
        {"a .. inside the tree", "app://zovarez/assets/../logo.svg", "/assets/../logo.svg", "/index.html",
         "text/html", "index"},
        {"a . segment", "app://zovarez/assets/./app.js", "/assets/./app.js", "/index.html", "text/html", "index"},
        {"an empty segment", "app://zovarez//assets/app.js", "//assets/app.js", "/index.html", "text/html", "index"},
        {"a trailing slash", "app://zovarez/assets/", "/assets/", "/index.html", "text/html", "index"},
        {"a relative path", "app://zovarez/", "assets/app.js", "/index.html", "text/html", "index"},
        {"another host", "app://other/index.html", "/index.html", nullptr, nullptr, nullptr},
        {"a host that only starts like ours", "app://zovarez.evil/assets/app.js", "/assets/app.js", nullptr, nullptr,
         nullptr},
        {"a longer host without a slash", "app://zovarezz", "/", nullptr, nullptr, nullptr},
        {"another scheme", "http://zovarez/index.html", "/index.html", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree = Pages();
        const auto result = ResolveAsset(c.uri, c.path, kOrigin, tree);
        if (c.served == nullptr) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, shell::kUnknownOrigin);
            EXPECT_TRUE(tree.asked.empty());
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->path, c.served);
        EXPECT_EQ(result->contentType, std::string_view(c.contentType));
        EXPECT_EQ(result->bytes, c.body);
        // The tree is never asked for a path that could leave it.
        for (const auto& asked : tree.asked) EXPECT_TRUE(shell::IsPlainPath(asked)) << asked;
    }
}

TEST(ResolveAsset, RefusesEveryPathOfATreeWithoutAnIndex) {
    for (const char* path : {"/", "/index.html", "/drones/42", "/assets/app.js"}) {
        FakeTree tree{{{"/logo.svg", "logo"}}, {}};
        const auto result = ResolveAsset(std::string(kOrigin) + path, path, kOrigin, tree);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message, shell::kPageNotFound) << path;
    }
}

TEST(ContentType, ComesFromTheExtensionAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/chunk.mjs", "text/javascript"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/fonts/a.woff", "font/woff"},
        {"/assets/app.js.map", "application/json"},
        {"/module.wasm", "application/wasm"},
        {"/photo.jpeg", "image/jpeg"},
        {"/PHOTO.JPG", "application/octet-stream"},
        {"/archive.json.gz", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/html", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::ContentType(path), type) << path;
}

class FolderAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.Dir("pages/assets/folder.js");
        tree_.File("pages/assets/app.js", std::string("a\0b\xff", 4));
        tree_.File("secret.txt", "outside");
    }

    testing_support::TempTree tree_;
    fs::path root_{tree_.root()};
};

TEST_F(FolderAssetTest, ReadsRegularFilesWholeAndNothingElse) {
    const fs::path pages = root_ / "pages";
    EXPECT_EQ(shell::ReadFolderAsset(pages, "/assets/app.js"), std::string("a\0b\xff", 4));
    EXPECT_EQ(shell::ReadFolderAsset(pages, "/assets/folder.js"), std::nullopt);
    EXPECT_EQ(shell::ReadFolderAsset(pages, "/assets/gone.js"), std::nullopt);
}

TEST_F(FolderAssetTest, AFolderTreeServesItsFilesAndNeverOneBesideIt) {
    const fs::path pages = root_ / "pages";
    std::ofstream(pages / "index.html") << "index";
    const auto lookup = [&](std::string_view path) { return shell::ReadFolderAsset(pages, path); };

    const auto script = ResolveAsset("app://zovarez/assets/app.js", "/assets/app.js", kOrigin, lookup);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, std::string("a\0b\xff", 4));
    const auto escape = ResolveAsset("app://zovarez/../secret.txt", "/../secret.txt", kOrigin, lookup);
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->path, "/index.html");
    EXPECT_EQ(escape->bytes, "index");
}

}  // namespace

namespace {

TEST(OriginOf, KeepsSchemeHostAndPortOfHttpURLsOnly) {
    struct OriginCase {
        const char* url;
        const char* origin;
    };
    for (const auto& [url, origin] : std::vector<OriginCase>{
             {"http://127.0.0.1:8081/v1/graphql", "http://127.0.0.1:8081"},
             {"https://API.Example.test/v1?x=1#y", "https://api.example.test"},
             {"HTTP://[::1]:8080/realms/Kavlo", "http://[::1]:8080"},
             {"http://host.test?query", "http://host.test"},
             {"http://user:secret@host.test/", ""},
             {"http://host.test'; script-src *", ""},
             {"app://zovarez/", ""},
             {"javascript:alert(1)", ""},
             {"", ""},
             {"http:///path", ""},
         }) {
        EXPECT_EQ(shell::OriginOf(url), origin) << url;
    }
}

TEST(ContentSecurityPolicy, AllowsScriptsFromItselfAndRequestsToTheServicesOnly) {
    const std::string policy = shell::ContentSecurityPolicy(
        {"http://127.0.0.1:8081/v1/graphql", "http://127.0.0.1:8081/policies", "http://127.0.0.1:8080/realms/Kavlo",
         "not a url"});
    EXPECT_NE(policy.find("default-src 'none';"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(policy.find("connect-src http://127.0.0.1:8081 http://127.0.0.1:8080;"), std::string::npos) << policy;
    for (const char* directive : {"frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'", "object-src 'none'",
                                  "frame-src 'none'"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    }
    // Inline is allowed for styles only.
    EXPECT_EQ(policy.find("unsafe-inline"), policy.rfind("unsafe-inline"));
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(ContentSecurityPolicy, WithoutServicesThePagesReachNothing) {
    EXPECT_NE(shell::ContentSecurityPolicy({}).find("connect-src 'none';"), std::string::npos);
}

}  // namespace
