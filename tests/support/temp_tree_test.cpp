/*
 * Checks the temporary tree against the real file system: paths and contents as made, removal on
 * scope exit, and locked entries as another user meets them. The tests ask first whether the
 * platform can make links or locks, and skip themselves where it cannot.
 */
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::RunUnprivileged;
using testing_support::TempTree;

TEST(TempTree, MakesFilesFoldersAndLinksAndRemovesEverythingEvenUnreadableFolders) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    std::string root;
    {
        TempTree tree;
        root = tree.root();
        // The length 3 is given because a string built from the bare literal would end at the zero
        // byte and hold just "x".
        EXPECT_EQ(tree.File("a/b/c.jpg", std::string("x\0y", 3)), root + "/a/b/c.jpg");
        std::ifstream in(root + "/a/b/c.jpg", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("x\0y", 3));
        EXPECT_EQ(tree.Dir("empty/deeper"), root + "/empty/deeper");
        EXPECT_TRUE(fs::is_directory(root + "/empty/deeper"));
        tree.Link(tree.Path("a"), "links/to-a");
        EXPECT_TRUE(fs::is_symlink(root + "/links/to-a"));
        tree.File("locked/inner/hidden.jpg");
        tree.Unreadable("locked/inner");
        tree.Unreadable("a/b/c.jpg");
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempTree, AnUnreadableEntryIsReachedAndRefusedByAnotherUser) {
    if (!testing_support::CanMakeUnreadable()) GTEST_SKIP() << "Wine does not enforce access lists";
    TempTree tree;
    const std::string folder = tree.Dir("b/locked");
    const std::string file = tree.File("b/secret.jpg");
    tree.Unreadable("b/locked");
    tree.Unreadable("b/secret.jpg");
    // The check may run in a child process, so its result comes back as one bool; failed
    // expectations there would not be seen by this process.
    const bool refused = RunUnprivileged([&] {
        // The way there is open; the entries themselves are not.
        struct stat info {};
        // With an error code the refused listing is reported, not thrown.
        std::error_code listing;
        const fs::directory_iterator listed(folder, listing);
        return ::stat(folder.c_str(), &info) == 0 && listing == std::errc::permission_denied &&
               !std::ifstream(file).is_open();
    });
    EXPECT_TRUE(refused);
}

}  // namespace
