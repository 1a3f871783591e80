/*
 * Checks the shell's small decision functions by passing in the Windows results they depend on: an
 * HRESULT, a mutex handle with its error code, a URL, a path. No dialog or window has to open. One
 * test creates real named mutexes, to confirm that Windows reports what the table of cases
 * assumes.
 */
#include "shell/win32/desktop_decisions.hpp"

#include <gtest/gtest.h>

#include "platform/windows_text.hpp"

namespace shell::win32 {
namespace {

TEST(FolderDialogResult, CancelIsEmptyAChoiceIsUtf8AndAFailureIsAnError) {
    // Cancelling is a success holding an empty string, so callers tell it from a failure by the
    // result and from a choice by the text.
    EXPECT_EQ(FolderDialogResult(HRESULT_FROM_WIN32(ERROR_CANCELLED), nullptr), std::string());
    EXPECT_EQ(FolderDialogResult(S_OK, L"C:\\Flüge\\日本"), std::string("C:\\Flüge\\日本"));

    const auto failed = FolderDialogResult(E_ACCESSDENIED, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("folder dialog failed: ")) << failed.error().message;

    // Success without a path, null or empty, must be an error, or it would look like a cancel.
    for (const wchar_t* nothing : {static_cast<const wchar_t*>(nullptr), L""}) {
        const auto empty = FolderDialogResult(S_OK, nothing);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message, "folder dialog gave no folder");
    }
}

TEST(DecideInstance, TheFirstCopyRunsALaterOneHandsOverAndWithoutAMutexTheCopyRunsAlone) {
    const HANDLE some = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(4));
    EXPECT_EQ(DecideInstance(some, ERROR_SUCCESS), InstanceRole::First);
    EXPECT_EQ(DecideInstance(some, ERROR_ALREADY_EXISTS), InstanceRole::Second);
    EXPECT_EQ(DecideInstance(nullptr, ERROR_ACCESS_DENIED), InstanceRole::Alone);
}

TEST(DecideInstance, ASecondMutexOfTheSameNameInThisSessionIsASecondCopy) {
    // The process id keeps parallel test runs from seeing each other's mutex.
    const std::wstring name = InstanceMutexName("com.kavlo.ZOVARez.test-" + std::to_string(GetCurrentProcessId()));
    const platform::windows::Handle first(CreateMutexW(nullptr, FALSE, name.c_str()));
    // CreateMutexW returns a valid handle for an existing name too; only the last error, read
    // before another call changes it, tells the two apart.
    EXPECT_EQ(DecideInstance(first.get(), GetLastError()), InstanceRole::First);
    const platform::windows::Handle second(CreateMutexW(nullptr, FALSE, name.c_str()));
    EXPECT_EQ(DecideInstance(second.get(), GetLastError()), InstanceRole::Second);
}

TEST(InstanceMutexName, IsInTheUsersSessionWithoutFurtherBackslashes) {
    EXPECT_EQ(InstanceMutexName("com.kavlo.ZOVARez"), L"Local\\com.kavlo.ZOVARez");
    // Windows takes the first backslash as the end of the namespace prefix and refuses more, hence
    // the underscore.
    EXPECT_EQ(InstanceMutexName("a\\b"), L"Local\\a_b");
}

TEST(IsWebUrl, AcceptsHttpAndHttpsOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/help", true}, {"HTTP://EXAMPLE.COM", true},   {"file:///C:/Windows/notepad.exe", false},
        {"C:\\Windows\\notepad.exe", false}, {"ms-settings:privacy", false}, {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& [url, web] : cases) EXPECT_EQ(IsWebUrl(url), web) << url;
}

TEST(ProfileFolder, IsNamedLikeTheExecutableWithItsExtension) {
    EXPECT_EQ(ProfileFolder(L"C:\\Users\\pilot\\AppData\\Roaming", L"C:\\Program Files\\ZOVARez\\zovarez.exe"),
              std::filesystem::path(L"C:\\Users\\pilot\\AppData\\Roaming\\zovarez.exe"));
    // Without an executable path the folder name falls back to zovarez.exe.
    EXPECT_EQ(ProfileFolder(L"C:\\Roaming", L""), std::filesystem::path(L"C:\\Roaming\\zovarez.exe"));
}

}  // namespace
}  // namespace shell::win32
