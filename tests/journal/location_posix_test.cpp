/*
 * Checks where the journal file goes by default and how its path is made ready on a POSIX system.
 * DefaultPath gets its environment from a lookup function, so the cases leave the real environment
 * alone. PrepareFile works on real files in a temporary tree, and the tests then read modes with
 * lstat or look at the error. The tests share no files, as each builds its own tree.
 */
#include "journal/location.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

#include "support/temp_tree.hpp"

namespace {

using testing_support::TempTree;

// A variable missing from the map is unset, which is not the same as one present with an empty
// value. Both are tested.
struct PathCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string expected;  // empty: refused
};

// Names the case in test output instead of its bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}


class DefaultPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DefaultPathTest, FollowsTheBaseDirectoryRules) {
    const auto& c = GetParam();
    // The lookup returns nullopt for an unset variable and an empty string for an empty one, so
    // DefaultPath can meet both.
    auto path = journal::DefaultPath([&](std::string_view name) -> std::optional<std::string> {
        auto it = c.environment.find(std::string(name));
        if (it == c.environment.end()) return std::nullopt;
        return it->second;
    });
    if (c.expected.empty()) {
        EXPECT_FALSE(path.has_value());
    } else {
        ASSERT_TRUE(path.has_value()) << path.error().message;
        EXPECT_EQ(path->string(), c.expected);
    }
}

// An absolute XDG_STATE_HOME wins. If it is unset, empty or relative, .local/state under HOME is
// used, and a missing or relative HOME leaves no path at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPathTest,
    ::testing::Values(
        PathCase{"StateHome", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/zovarez/journal.sqlite3"},
        PathCase{"HomeWhenStateHomeUnset", {{"HOME", "/h"}}, "/h/.local/state/zovarez/journal.sqlite3"},
        PathCase{"HomeWhenStateHomeEmpty", {{"XDG_STATE_HOME", ""}, {"HOME", "/h"}}, "/h/.local/state/zovarez/journal.sqlite3"},
        PathCase{"HomeWhenStateHomeRelative", {{"XDG_STATE_HOME", "state"}, {"HOME", "/h"}},
                 "/h/.local/state/zovarez/journal.sqlite3"},
        PathCase{"NeitherSet", {}, ""},
        PathCase{"RelativeHome", {{"HOME", "h"}}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(PrepareFileTest, CreatesTheFolders0700AndTheFile0600WhateverTheUmask) {
    TempTree tree;
    // A umask of 0 removes no bits, so the modes come from PrepareFile alone. It applies to the
    // whole process and is therefore restored before an assertion can leave the test.
    mode_t previous = ::umask(0);
    auto prepared = journal::PrepareFile(tree.Path("state/zovarez/journal.sqlite3"));
    ::umask(previous);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    EXPECT_EQ(ModeOf(tree.Path("state")), 0700u);
    EXPECT_EQ(ModeOf(tree.Path("state/zovarez")), 0700u);
    EXPECT_EQ(ModeOf(tree.Path("state/zovarez/journal.sqlite3")), 0600u);
}

// The file and its folder already exist with wider modes, so setting modes only at creation would
// not be enough.
TEST(PrepareFileTest, NarrowsAWiderModeOfAnExistingFileAndFolder) {
    TempTree tree;
    auto path = tree.File("zovarez/journal.sqlite3", "");
    ::chmod(tree.Path("zovarez").c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    ASSERT_TRUE(journal::PrepareFile(path).has_value());
    EXPECT_EQ(ModeOf(tree.Path("zovarez")), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(PrepareFileTest, RefusesASymbolicLinkAtThePathAndLeavesItsTargetAlone) {
    TempTree tree;
    // The target gets mode 0644, so a change to 0600 made through the link would be noticed.
    auto target = tree.File("elsewhere/secret", "keep");
    ::chmod(target.c_str(), 0644);
    tree.Dir("zovarez");
    tree.Link(target, "zovarez/journal.sqlite3");
    auto prepared = journal::PrepareFile(tree.Path("zovarez/journal.sqlite3"));
    ASSERT_FALSE(prepared.has_value());
    EXPECT_NE(prepared.error().message.find("symbolic link"), std::string::npos);
    EXPECT_EQ(ModeOf(target), 0644u);
}

// The link points to nothing. An open that creates files and follows links would make the target
// here.
TEST(PrepareFileTest, RefusesADanglingSymbolicLinkWithoutCreatingItsTarget) {
    TempTree tree;
    tree.Dir("zovarez");
    tree.Link(tree.Path("planted"), "zovarez/journal.sqlite3");
    EXPECT_FALSE(journal::PrepareFile(tree.Path("zovarez/journal.sqlite3")).has_value());
    EXPECT_FALSE(std::filesystem::exists(tree.Path("planted")));
}

TEST(PrepareFileTest, RefusesAFolder) {
    TempTree tree;
    tree.Dir("zovarez/journal.sqlite3");
    EXPECT_FALSE(journal::PrepareFile(tree.Path("zovarez/journal.sqlite3")).has_value());
}

TEST(PrepareFileTest, RefusesAFileOfAnotherUser) {
    // Only root can hand a file to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempTree tree;
    auto path = tree.File("other/zovarez/journal.sqlite3", "");
    // Only the file changes owner and its folder does not, so the refusal must come from checking
    // the file itself.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto prepared = journal::PrepareFile(path);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_NE(prepared.error().message.find("another user"), std::string::npos);
}

}  // namespace
