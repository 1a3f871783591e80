// Scan cases of Windows paths: drive roots, shares, long paths, names the system treats specially,
// and reparse points.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "file/file_handler.hpp"
#include "platform/file_status.hpp"
#include "platform/windows_text.hpp"
#include "scanned.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::folder;
using testing_support::TempTree;
using testing_support::kDrone;
using testing_support::Scan;

// Subfolders come before a folder's own files, so the order is not sorted by path and callers that
// compare lists sort them first. The paths are copied and outlive the scan.
void AllFiles(const folder& f, std::vector<std::string>& into) {
    for (const auto& child : f.Folders) AllFiles(child, into);
    for (const auto& item : f.Files) into.emplace_back(item.Path());
}

// Made through the long-path form: the plain one would refuse these names or drop their ends.
void MakeFile(const std::string& path) {
    // The share mode of 0 keeps others from opening the file while this handle is open.
    platform::windows::Handle file(::CreateFileW(platform::windows::FilePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT in a helper ends only the helper; the calling test goes on and fails at its
    // later checks.
    ASSERT_TRUE(file.valid()) << path << ": " << platform::windows::ErrorText(::GetLastError());
    DWORD written = 0;
    // Four bytes, the size the status check expects.
    ASSERT_TRUE(::WriteFile(file.get(), "abcd", 4, &written, nullptr));
}

// Creates the last folder of the path only, so its parents must exist already.
void MakeFolder(const std::string& path) {
    ASSERT_TRUE(::CreateDirectoryW(platform::windows::FilePath(path).c_str(), nullptr))
        << path << ": " << platform::windows::ErrorText(::GetLastError());
}

TEST(Scan, NamesWindowsTreatsSpeciallyAreFoundAndReadThroughTheirFullNames) {
    TempTree tree;
    std::string deep = tree.root();
    // Each round adds 50 characters and creates that level before going deeper. A root of 60
    // characters ends at 310 after five rounds.
    while (deep.size() < 300) {
        deep += "/a-long-folder-name-for-a-path-past-260-characters";
        MakeFolder(deep);
    }
    // Ordinary Windows path handling strips a dot or space at the end of a name, so these two
    // folders would be looked up under other names.
    MakeFolder(tree.Path("trailing dot."));
    MakeFolder(tree.Path("trailing space "));
    // CON and aux are device names, which Windows can treat as devices even with an extension
    // behind them.
    const std::vector<std::string> files = {
        tree.Path("CON.jpg"),
        tree.Path("aux.tif"),
        tree.Path("trailing dot./x.jpg"),
        tree.Path("trailing space /y.jpg"),
        tree.Path("Volo Zürich é.png"),
        deep + "/deep.jpg",
    };
    for (const auto& path : files) MakeFile(path);

    // The root is given plainly and in its long-path form. Only the number of files is compared
    // here, since the paths found start with the spelling that was given.
    for (const std::string& given : {tree.root(), platform::windows::Narrow(platform::windows::FilePath(tree.root()))}) {
        auto top = Scan(given);
        ASSERT_TRUE(top) << given << ": " << top.error().message;
        std::vector<std::string> found;
        AllFiles(*top, found);
        EXPECT_EQ(found.size(), files.size()) << given;
    }
    // Scanned again by the plain root, so that the full paths can be compared with the list above.
    auto top = Scan(tree.root());
    ASSERT_TRUE(top);
    std::vector<std::string> found;
    AllFiles(*top, found);
    std::sort(found.begin(), found.end());
    auto expected = files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // Uses the paths the scan returned, not the ones written above: each must lead back to its
    // file as it stands.
    for (const auto& path : found) {
        const auto status = platform::StatusOf(path);
        ASSERT_TRUE(status) << path << ": " << status.error().message;
        EXPECT_EQ(status->size, 4) << path;
    }
}

TEST(Scan, AReparsePointIsPassedOverLikeALink) {
    TempTree tree;
    tree.File("a/first.jpg");
    // Creating a symbolic link can need a privilege the account lacks; the error then skips the
    // test instead of failing it.
    try {
        tree.Link(tree.Path("a/first.jpg"), "sub/link.jpg");
        // A link to a folder, which must be reported itself and not entered.
        tree.Link(tree.Path("a"), "a-link");
    } catch (const std::filesystem::filesystem_error& error) {
        GTEST_SKIP() << "no symbolic links here: " << error.what();
    }
    std::vector<file::SkippedEntry> skipped;
    auto top = Scan(tree.root(), &skipped);
    ASSERT_TRUE(top) << top.error().message;
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].Path, "a-link");
    EXPECT_EQ(skipped[1].Path, "sub/link.jpg");
    for (const auto& entry : skipped) EXPECT_EQ(entry.Reason, "unsupported entry (symbolic link)") << entry.Path;
    // Only a/first.jpg. Following both links would count it three times.
    EXPECT_EQ(file::countFiles(*top), 1);
}

TEST(Scan, WindowsPathsAreCleanedAndJoinedWithForwardSlashes) {
    struct Case {
        const char* name;
        const char* path;
        const char* cleaned;
    };
    // A ".." never removes a drive root or a share, so "C:\..\Flights" stays on C:. A
    // drive-relative path has no root to stop at: in "C:Flights\..\..\x" the first ".." cancels
    // Flights and the second remains, giving "C:../x".
    const std::vector<Case> cases = {
        {"drive root", "C:\\", "C:/"},
        {"drive root without its separator stays the drive's current folder", "C:", "C:"},
        {"backslashes and mixed separators", "C:\\Flights/F1\\\\a.jpg", "C:/Flights/F1/a.jpg"},
        {"dots", "C:\\Flights\\.\\F1\\..\\F2\\", "C:/Flights/F2"},
        {"above a drive root", "C:\\..\\Flights", "C:/Flights"},
        {"drive-relative", "C:Flights\\..\\..\\x", "C:../x"},
        {"share", "\\\\server\\share\\Flights\\..", "//server/share/"},
        {"share alone", "\\\\server\\share", "//server/share/"},
        {"long path", "\\\\?\\C:\\Flights\\F1", "//?/C:/Flights/F1"},
        {"non-ASCII", "C:\\Volo Zürich é", "C:/Volo Zürich é"},
    };
    for (const auto& c : cases) EXPECT_EQ(file::CleanPath(c.path), c.cleaned) << c.name;
    EXPECT_EQ(file::JoinPath("C:\\Flights\\F1", "IMG_0001.JPG"), "C:/Flights/F1/IMG_0001.JPG");
    // The drive root already ends in a slash, so joining must not add another.
    EXPECT_EQ(file::JoinPath("C:\\", "IMG_0001.JPG"), "C:/IMG_0001.JPG");
    // The base may use backslashes while the path uses forward slashes, and the result has no
    // leading slash even when the base is a root.
    EXPECT_EQ(file::RelativePath("C:\\", "C:/F1/a.jpg"), "F1/a.jpg");
    EXPECT_EQ(file::RelativePath("\\\\server\\share", "//server/share/F1/a.jpg"), "F1/a.jpg");
}

TEST(Scan, MissingFolderIsTheSystemError) {
    TempTree tree;
    auto top = Scan(tree.Path("gone"));
    // The error may be read only after a failed scan, so this check has to stop the test.
    ASSERT_FALSE(top);
    // The system's own text: the file or the path not found, as the version words it.
    const std::string open = "open " + tree.Path("gone") + ": ";
    // Either system error is accepted, but the "open" prefix and the path must match exactly.
    EXPECT_TRUE(top.error().message == open + platform::windows::ErrorText(ERROR_PATH_NOT_FOUND) ||
                top.error().message == open + platform::windows::ErrorText(ERROR_FILE_NOT_FOUND))
        << top.error().message;
}

}  // namespace
