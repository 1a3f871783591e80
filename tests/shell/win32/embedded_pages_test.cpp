#include "shell/win32/embedded_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace shell::win32 {
namespace {

TEST(EmbeddedPage, TheIndexPageIsInTheExecutableWholeAndUnknownPathsAreNot) {
    const auto index = EmbeddedPage("/index.html");
    ASSERT_TRUE(index.has_value());
    std::string start(index->substr(0, 15));
    std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(start, "<!doctype html>");
    // Whole: the file ends where the next one begins, with the index's closing tag.
    EXPECT_NE(index->rfind("</html>"), std::string_view::npos);
    EXPECT_LT(index->size() - index->rfind("</html>"), 16u);

    for (const char* missing : {"/", "", "index.html", "/missing.js", "/INDEX.HTML"}) {
        EXPECT_FALSE(EmbeddedPage(missing).has_value()) << missing;
    }
}

}  // namespace
}  // namespace shell::win32
