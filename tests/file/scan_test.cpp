/*
 * Builds small directory trees on disk, scans them and checks the folder tree that comes back:
 * which names are taken, in what order, and with which path, extension and trace ID. A case first
 * fills its TempTree, then calls Scan, and reads the result only after asserting that the scan
 * succeeded. The result owns the memory its files point into, so it has to stay alive while they
 * are read. Path cleaning, file counting and content types are also checked by direct calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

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

// Copies the viewed characters, so the string stays valid after the scanned tree is gone.
std::string Text(std::string_view text) { return std::string(text); }

TEST(Scan, AcceptsTheSixImageExtensionsInAnyCaseAndSkipsTheRest) {
    struct Case {
        std::string name;
        std::string extension;  // "" when skipped
    };
    // What counts is the text after the last dot, lower-cased: "x.jpg.JPG" gives "jpg", while
    // "archive.png.zip" ends in "zip" and is skipped. "jpg" has no dot at all, and "photo." has
    // nothing after it. A leading dot is no obstacle, so ".png" is taken.
    const std::vector<Case> cases = {
        {"IMG_0001.JPG", "jpg"}, {"photo.TiFf", "tiff"}, {".png", "png"},    {"a.jpeg", "jpeg"},
        {"b.GIF", "gif"},        {"c.tif", "tif"},       {"d.Png", "png"},   {"notes.txt", ""},
        {"README", ""},          {"photo.", ""},         {"archive.png.zip", ""}, {"x.jpg.JPG", "jpg"},
        {"jpg", ""},             {"e.jpgx", ""},         {".hidden.jpg", "jpg"},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, so the file count below speaks of this one name only.
        TempTree tree;
        tree.File(c.name);
        auto top = Scan(tree.root());
        // error() dereferences an optional that is empty after a good scan. The streamed text is
        // evaluated only when the check fails, so reading it here is in order.
        ASSERT_TRUE(top) << c.name << ": " << top.error().message;
        if (c.extension.empty()) {
            EXPECT_TRUE(top->Files.empty()) << c.name;
        } else {
            // ASSERT rather than EXPECT, because Files[0] is read next.
            ASSERT_EQ(top->Files.size(), 1u) << c.name;
            // The path keeps the spelling on disk; only the extension is lower-cased.
            EXPECT_EQ(Text(top->Files[0].Path()), tree.root() + "/" + c.name) << c.name;
            EXPECT_EQ(Text(top->Files[0].Extension()), c.extension) << c.name;
            EXPECT_EQ(top->Files[0].DroneUUID(), kDrone);
            EXPECT_EQ(top->Files[0].TraceID(), top->TraceID);
        }
    }
}

TEST(Scan, ListsEntriesInByteOrderWithNamesKeptAsTheyAre) {
    TempTree tree;
    // Names every platform can hold (Windows has no "B.jpg" beside "b.jpg", nor '\\' in a name).
    for (const char* name : {"b.jpg", "C.jpg", "a.jpg", "a b.jpg", "\xc3\xa9t\xc3\xa9.jpg", "_.jpg", "10.jpg", "9.jpg"}) {
        tree.File(name);
    }
    auto top = Scan(tree.root());
    ASSERT_TRUE(top) << top.error().message;
    std::vector<std::string> names;
    // Cuts off the root and the slash after it, hence the + 1.
    for (const auto& item : top->Files) names.push_back(Text(item.Path()).substr(tree.root().size() + 1));
    // Plain byte comparison: "10" comes before "9", capitals before "_" and small letters, and "a
    // b.jpg" before "a.jpg" because a space (0x20) is less than a dot (0x2e). The UTF-8 name
    // starts with 0xc3 and comes last, which holds only if bytes compare as unsigned.
    EXPECT_EQ(names, (std::vector<std::string>{"10.jpg", "9.jpg", "C.jpg", "_.jpg", "a b.jpg", "a.jpg", "b.jpg",
                                               "\xc3\xa9t\xc3\xa9.jpg"}));
}

TEST(Scan, EveryFolderIsAFlightWithItsOwnTraceID) {
    TempTree tree;
    tree.File("x.jpg/inside.png");  // a folder named like an image
    tree.File("only-folders/A/a.jpg");
    tree.File("only-folders/B/b.jpg");
    tree.File(".git/c.gif");
    tree.Dir("empty");
    tree.File("top.jpg");
    auto top = Scan(tree.root());
    ASSERT_TRUE(top) << top.error().message;

    // Direct children only; A and B are counted below only-folders. Hidden and empty folders are
    // kept as well.
    ASSERT_EQ(top->Folders.size(), 4u);
    EXPECT_EQ(Text(top->Folders[0].Path), tree.root() + "/.git");
    EXPECT_EQ(Text(top->Folders[1].Path), tree.root() + "/empty");
    EXPECT_EQ(Text(top->Folders[2].Path), tree.root() + "/only-folders");
    EXPECT_EQ(Text(top->Folders[3].Path), tree.root() + "/x.jpg");
    EXPECT_TRUE(top->Folders[1].Files.empty());
    EXPECT_TRUE(top->Folders[1].Folders.empty());
    const folder& onlyFolders = top->Folders[2];
    EXPECT_TRUE(onlyFolders.Files.empty());
    ASSERT_EQ(onlyFolders.Folders.size(), 2u);
    // A file carries the trace ID of the folder that directly holds it, not that of the top.
    EXPECT_EQ(onlyFolders.Folders[0].Files.at(0).TraceID(), onlyFolders.Folders[0].TraceID);
    EXPECT_EQ(onlyFolders.Folders[1].Files.at(0).TraceID(), onlyFolders.Folders[1].TraceID);
    EXPECT_EQ(Text(top->Folders[3].Files.at(0).Path()), tree.root() + "/x.jpg/inside.png");
    // inside.png, a.jpg, b.jpg, c.gif and top.jpg.
    EXPECT_EQ(file::countFiles(*top), 5);

    // Version 4 shows in the 4 that opens the third group, the variant in the 8, 9, a or b that
    // opens the fourth.
    const std::regex uuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> ids;
    // A std::function, because the lambda calls itself by this name.
    std::function<void(const folder&)> collect = [&](const folder& f) {
        EXPECT_TRUE(std::regex_match(f.TraceID, uuidV4)) << f.TraceID;
        // The set drops duplicates, so seven entries at the end mean that no two folders share an
        // ID.
        ids.insert(Text(f.TraceID));
        for (const auto& child : f.Folders) collect(child);
    };
    collect(*top);
    EXPECT_EQ(ids.size(), 7u);  // top, .git, empty, only-folders, A, B, x.jpg
}

TEST(Scan, EmptyTreeHasNoFiles) {
    TempTree tree;
    auto top = Scan(tree.root());
    ASSERT_TRUE(top);
    EXPECT_EQ(file::countFiles(*top), 0);
}

TEST(Scan, SkippedPathsAreRelativeToTheFolderAsHandedOver) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    TempTree tree;
    tree.File("in/sub/a.jpg");
    tree.Link(tree.Path("in/sub/a.jpg"), "in/sub/l.jpg");
    // Three spellings of one folder; the reported path must not depend on which was given.
    for (const std::string& given : {tree.Path("in"), tree.Path("in") + "/", tree.Path("in") + "//sub/.."}) {
        std::vector<file::SkippedEntry> skipped;
        ASSERT_TRUE(Scan(given, &skipped)) << given;
        ASSERT_EQ(skipped.size(), 1u) << given;
        EXPECT_EQ(skipped[0].Path, "sub/l.jpg") << given;
    }
}

TEST(Scan, PathsAreJoinedWithOneSlashAndNormalised) {
    TempTree tree;
    tree.File("sub/a.jpg");
    for (const std::string& given : {tree.root() + "/", tree.root() + "//sub/..", tree.root() + "/./"}) {
        auto top = Scan(given);
        ASSERT_TRUE(top) << given;
        EXPECT_EQ(Text(top->Path), given);  // the top keeps the path as handed over
        ASSERT_EQ(top->Folders.size(), 1u);
        // Children are built from the cleaned path: root + "//sub/.." cleans to the root, which
        // then gives root + "/sub".
        EXPECT_EQ(Text(top->Folders[0].Path), tree.root() + "/sub") << given;
        EXPECT_EQ(Text(top->Folders[0].Files.at(0).Path()), tree.root() + "/sub/a.jpg") << given;
    }
    // Doubled slashes, "." and the trailing slash go, and "c/.." cancels out. A ".." cannot climb
    // above "/", but in a relative path the one left over stays: "a/../../b" becomes "../b".
    EXPECT_EQ(file::CleanPath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(file::CleanPath("/../a"), "/a");
    EXPECT_EQ(file::CleanPath("a/../../b"), "../b");
    EXPECT_EQ(file::CleanPath(""), ".");
}

TEST(Scan, VeryDeepTreeIsScannedWhole) {
    TempTree tree;
    std::string relative;
    // 200 levels of "d/" make 400 characters before the file name.
    for (int depth = 0; depth < 200; ++depth) relative += "d/";
    tree.File(relative + "deep.jpg");
    auto top = Scan(tree.root());
    ASSERT_TRUE(top) << top.error().message;
    EXPECT_EQ(file::countFiles(*top), 1);
    EXPECT_EQ(PathsAndExtensions(*top).at(0).first, tree.Path(relative + "deep.jpg"));
}

TEST(ContentType, MapsTheSixExtensionsAndNothingElse) {
    EXPECT_EQ(file::ContentType("png"), "image/png");
    EXPECT_EQ(file::ContentType("jpg"), "image/jpeg");
    EXPECT_EQ(file::ContentType("jpeg"), "image/jpeg");
    EXPECT_EQ(file::ContentType("gif"), "image/gif");
    EXPECT_EQ(file::ContentType("tif"), "image/tiff");
    EXPECT_EQ(file::ContentType("tiff"), "image/tiff");
    // The lookup is case-sensitive, so callers pass the lower-cased extension that the scan
    // stores. An empty result means no known type.
    EXPECT_EQ(file::ContentType("JPG"), "");
    EXPECT_EQ(file::ContentType("txt"), "");
}

}  // namespace
