/*
 * Checks on Windows where the journal file goes and who may open it. DefaultPath is fed an
 * environment built from a map, so the variables of the test process play no part. PrepareFile
 * works on real files in a temporary tree, and the resulting access lists are read back straight
 * from the Windows security API. The last test puts a folder and then a symbolic link where the
 * journal should be and expects a refusal that names the path.
 */
#include "journal/location.hpp"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <map>
#include <string>

#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"
#include "support/temp_tree.hpp"

namespace {

using testing_support::TempTree;

// The map moves into the returned function, which therefore owns its values and can outlive the
// caller's map. An absent name gives nullopt, while a name set to "" gives an empty string, so the
// "empty" and "unset" cases take different ways in.
journal::Environment Env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(DefaultPathTest, IsInTheLocalApplicationDataFolderAndNeedsAnAbsoluteOne) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string path;  // "" when refused
    };
    // "AppData\Local" has no root, and "C:AppData" names a drive but still depends on that drive's
    // current folder, so neither counts as absolute.
    const std::vector<Case> cases = {
        {"drive path", {{"LOCALAPPDATA", "C:\\Users\\Pilot\\AppData\\Local"}}, "C:/Users/Pilot/AppData/Local/ZOVARez/journal.sqlite3"},
        {"non-ASCII user", {{"LOCALAPPDATA", "C:\\Users\\Zoë\\AppData\\Local"}}, "C:/Users/Zoë/AppData/Local/ZOVARez/journal.sqlite3"},
        {"share", {{"LOCALAPPDATA", "\\\\server\\profiles\\pilot"}}, "//server/profiles/pilot/ZOVARez/journal.sqlite3"},
        {"relative", {{"LOCALAPPDATA", "AppData\\Local"}}, ""},
        {"drive-relative", {{"LOCALAPPDATA", "C:AppData"}}, ""},
        {"empty", {{"LOCALAPPDATA", ""}}, ""},
        {"unset, whatever HOME says", {{"HOME", "C:\\Users\\Pilot"}}, ""},
    };
    for (const auto& c : cases) {
        const auto path = journal::DefaultPath(Env(c.environment));
        // A refused case ends here, before the code below dereferences a result that holds no
        // path.
        if (c.path.empty()) {
            EXPECT_FALSE(path) << c.name;
            continue;
        }
        ASSERT_TRUE(path) << c.name << ": " << path.error().message;
        // The path is compared as text with forward slashes, so a backslash from the environment
        // matches too: C:\Users becomes C:/Users.
        EXPECT_EQ(platform::PortableSeparators(platform::FromPath(*path)), c.path) << c.name;
    }
}

// The access list of a file or folder: how many entries, and whether they all name the user.
struct AccessList {
    // The defaults are the failing answers. If the access list cannot be read, the result of 0
    // entries, not the user's alone and inheriting misses each expectation of the test.
    DWORD entries = 0;
    bool onlyTheUser = false;
    bool inherits = true;
};

AccessList AccessOf(const std::string& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    AccessList result;
    const std::wstring wide = platform::windows::FilePath(path);
    // The owner is asked for together with the list because the entries are compared with it. The
    // list points into the descriptor, so freeing the descriptor releases both.
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return result;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    (void)::GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A protected list takes no entries from the parent folder; without that flag, rights granted
    // further up could flow in.
    result.inherits = (control & SE_DACL_PROTECTED) == 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    (void)::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    // A null list grants everyone full access, so it must not pass. A list with no entries leaves
    // this true, which is why the test also asks for exactly one entry.
    result.onlyTheUser = list != nullptr;
    if (list != nullptr) {
        result.entries = list->AceCount;
        for (DWORD i = 0; i < list->AceCount; ++i) {
            void* entry = nullptr;
            if (!::GetAce(list, i, &entry)) {
                result.onlyTheUser = false;
                continue;
            }
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            // The type is tested first, because the SID is read from SidStart as laid out in an
            // access-allowed entry. SidStart is just the first part of the SID, hence its address
            // is passed.
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || owner == nullptr ||
                !::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), owner)) {
                result.onlyTheUser = false;
            }
        }
    }
    (void)::LocalFree(descriptor);
    return result;
}

TEST(PrepareFileTest, CreatesTheProgramsFolderAndTheFileForTheUserAlone) {
    TempTree tree;
    const std::string path = tree.Path("Local/ZOVARez/journal.sqlite3");
    ASSERT_TRUE(journal::PrepareFile(platform::ToPath(path)));
    // Prepared again, an existing journal is opened as it is.
    ASSERT_TRUE(journal::PrepareFile(platform::ToPath(path)));
    // The skip comes after both PrepareFile calls, so creating and reopening are checked even
    // where the access lists cannot be.
    if (!testing_support::CanMakeUnreadable()) {
        GTEST_SKIP() << "Wine answers access lists of its own, made from the Unix modes (with SYSTEM added)";
    }
    for (const auto& made : {tree.Path("Local/ZOVARez"), path}) {
        const auto access = AccessOf(made);
        EXPECT_EQ(access.entries, 1u) << made;
        EXPECT_TRUE(access.onlyTheUser) << made;
        EXPECT_FALSE(access.inherits) << made;
    }
}

TEST(PrepareFileTest, RefusesAFolderOrALinkAtThePath) {
    TempTree tree;
    tree.Dir("ZOVARez/journal.sqlite3");
    const auto folder = journal::PrepareFile(platform::ToPath(tree.Path("ZOVARez/journal.sqlite3")));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "the journal " + tree.Path("ZOVARez/journal.sqlite3") + " is not a regular file: refused");

    // The link's target is an ordinary file, so the refusal must come from the link itself and not
    // from what it points to.
    const std::string target = tree.File("planted", "theirs");
    // Windows may deny creating a symbolic link to an account without that right. The folder half
    // of the test has already run by then.
    try {
        tree.Link(target, "other/ZOVARez/journal.sqlite3");
    } catch (const std::filesystem::filesystem_error& error) {
        GTEST_SKIP() << "no symbolic links here: " << error.what();
    }
    const auto linked = journal::PrepareFile(platform::ToPath(tree.Path("other/ZOVARez/journal.sqlite3")));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message,
              "the journal " + tree.Path("other/ZOVARez/journal.sqlite3") + " is a symbolic link: refused");
}

}  // namespace
