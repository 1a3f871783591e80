/*
 * Pins down the path rules for POSIX systems: a leading slash is a root of length 1 even when
 * doubled, while drive letters and backslashes are ordinary characters that PortableSeparators
 * leaves alone.
 */
#include <gtest/gtest.h>

#include "platform/path_text.hpp"

namespace {

TEST(PathText, OnlyTheSlashSeparatesAndOnlyItIsARoot) {
    struct Case {
        const char* path;
        std::size_t root;
    };
    for (const auto& c : {Case{"/", 1}, Case{"/a/b", 1}, Case{"a/b", 0}, Case{"C:/a", 0}, Case{"//server/share", 1},
                          Case{"C:\\a", 0}, Case{"", 0}}) {
        EXPECT_EQ(platform::RootLength(c.path), c.root) << c.path;
        EXPECT_EQ(platform::PortableSeparators(c.path), c.path) << c.path;
    }
    EXPECT_EQ(platform::FromPath(platform::ToPath("Volo Zürich é/a.jpg")), "Volo Zürich é/a.jpg");
}

}  // namespace
