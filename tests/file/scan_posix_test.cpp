// Scan cases that only a POSIX system can set up: named pipes, sockets, permissions that keep this
// process out, and a backslash as an ordinary character of a name.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>

#include "file/file_handler.hpp"
#include "scanned.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using file::folder;
using testing_support::TempTree;
using testing_support::kDrone;
using testing_support::Scan;
using testing_support::PathsAndExtensions;

// A listening Unix socket at `path`, left in place for the scan to meet.
void BindSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter, because the copy below takes the terminating zero as well: where sun_path
    // holds 108 bytes, as on Linux, 107 characters still fit. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // EXPECT rather than ASSERT, so the descriptor is closed even when the bind fails. Closing it
    // does not remove the name that bind made in the folder.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST(Scan, LinksAndSpecialEntriesInsideTheTreeArePassedOverAndRecorded) {
    struct Case {
        const char* name;
        std::function<void(const TempTree&)> make;
        std::string entry;  // relative path of the skipped entry
        std::string reason;
    };
    // Links take a full target and a place relative to the tree. In the loop case, loop/self
    // points back at loop, so a scan that followed links would descend again and again; following
    // a-link would list first.jpg twice.
    const std::vector<Case> cases = {
        {"link to an image", [](const TempTree& t) { t.Link(t.Path("a/first.jpg"), "sub/link.jpg"); }, "sub/link.jpg",
         "unsupported entry (symbolic link)"},
        {"link to a folder", [](const TempTree& t) { t.Link(t.Path("a"), "a-link"); }, "a-link",
         "unsupported entry (symbolic link)"},
        {"dangling link", [](const TempTree& t) { t.Link(t.Path("nowhere"), "d/broken.png"); }, "d/broken.png",
         "unsupported entry (symbolic link)"},
        {"link loop", [](const TempTree& t) { t.Link(t.Path("loop"), "loop/self"); }, "loop/self",
         "unsupported entry (symbolic link)"},
        {"named pipe", [](const TempTree& t) { t.Dir("p"); ::mkfifo(t.Path("p/pipe.jpg").c_str(), 0644); }, "p/pipe.jpg",
         "unsupported entry (named pipe)"},
        {"socket", [](const TempTree& t) { BindSocket(t.Path("s.jpg")); }, "s.jpg", "unsupported entry (socket)"},
    };
    // A new tree for each case keeps the count of skipped entries at exactly one.
    for (const auto& c : cases) {
        TempTree tree;
        tree.File("a/first.jpg");
        tree.File("z.jpg");
        c.make(tree);
        std::vector<file::SkippedEntry> skipped;
        auto top = Scan(tree.root(), &skipped);
        ASSERT_TRUE(top) << c.name << ": " << top.error().message;
        ASSERT_EQ(skipped.size(), 1u) << c.name;
        EXPECT_EQ(skipped[0].Path, c.entry) << c.name;
        EXPECT_EQ(skipped[0].Reason, c.reason) << c.name;
        // Everything else is still there, in order.
        std::vector<std::string> paths;
        for (const auto& [path, extension] : PathsAndExtensions(*top)) paths.push_back(path);
        EXPECT_EQ(paths, (std::vector<std::string>{tree.Path("a/first.jpg"), tree.Path("z.jpg")})) << c.name;
    }
}

TEST(Scan, UnreadableSubFolderIsSkippedAndTheRestScanned) {
    TempTree tree;
    tree.File("a/ok.jpg");
    tree.File("b/locked/hidden.jpg");
    tree.File("b/open/seen.jpg");
    tree.Unreadable("b/locked");
    // The check runs in a forked child, where a failed gtest assertion would not be recorded in
    // this process. The lambda therefore answers with a bool and prints its details to stderr.
    const bool skippedAsExpected = testing_support::RunUnprivileged([&] {
        std::vector<file::SkippedEntry> skipped;
        auto top = Scan(tree.root(), &skipped);
        if (!top) {
            std::cerr << "scan gave: " << top.error().message << "\n";
            return false;
        }
        std::vector<std::string> paths;
        for (const auto& [path, extension] : PathsAndExtensions(*top)) paths.push_back(path);
        const std::vector<std::string> expected = {tree.Path("a/ok.jpg"), tree.Path("b/open/seen.jpg")};
        // The size test must come before skipped[0] is read. Folders.at(1) is b, which follows a,
        // and its single child is open.
        const bool ok = paths == expected && skipped.size() == 1 && skipped[0].Path == "b/locked" &&
                        skipped[0].Reason == "unreadable folder: Permission denied" &&
                        top->Folders.at(1).Folders.size() == 1;  // no flight for the folder not read
        if (!ok) std::cerr << "skipped " << skipped.size() << ", files " << paths.size() << "\n";
        return ok;
    });
    EXPECT_TRUE(skippedAsExpected);
}

TEST(Scan, UnreadableTopFolderEndsTheScanWithTheSystemError) {
    TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    // The file has to be created before the mode is cleared. The root is opened to other users so
    // that the refusal comes from locked itself, not from the way to it.
    tree.File("locked/hidden.jpg");
    ::chmod(tree.Path("locked").c_str(), 0000);
    // Unlike a locked subfolder, which is skipped and recorded, a locked top folder leaves nothing
    // to scan, so the result is an error.
    const bool failedAsExpected = testing_support::RunUnprivileged([&] {
        auto top = Scan(tree.Path("locked"));
        return !top && top.error().message == "open " + tree.Path("locked") + ": Permission denied";
    });
    EXPECT_TRUE(failedAsExpected);
}

TEST(Scan, MissingFolderIsTheSystemError) {
    TempTree tree;
    auto top = Scan(tree.Path("gone"));
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().message, "open " + tree.Path("gone") + ": No such file or directory");
}

TEST(Scan, ABackslashIsAnOrdinaryCharacter) {
    EXPECT_EQ(file::JoinPath("C:\\Flights\\F1", "IMG_0001.JPG"), "C:\\Flights\\F1/IMG_0001.JPG");
}

// By byte value B (0x42) comes before a (0x61), b (0x62) and z (0x7A). The file system must tell
// case apart, or b.jpg and B.jpg would be one file.
TEST(Scan, NamesThatDifferOnlyInCaseOrHoldABackslashAreFilesOfTheirOwnInByteOrder) {
    TempTree tree;
    // Created out of order, so that the expected list cannot come from creation order.
    for (const char* name : {"b.jpg", "B.jpg", "z\\y.jpg", "a.jpg"}) tree.File(name);
    auto top = Scan(tree.root());
    ASSERT_TRUE(top) << top.error().message;
    std::vector<std::string> names;
    // The extra 1 drops the slash after the root.
    for (const auto& item : top->Files) names.push_back(item.Path().substr(tree.root().size() + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"B.jpg", "a.jpg", "b.jpg", "z\\y.jpg"}));
}

}  // namespace
