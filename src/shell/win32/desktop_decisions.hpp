#pragma once

// The shell's decisions that need Windows types but no window: what the folder dialog's outcome
// means, whether this copy runs, where the web view's profile goes, and the missing-runtime notice.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shell::win32 {

// The folder dialog's outcome: the chosen folder in UTF-8, "" when the user cancelled, or an error.
[[nodiscard]] base::Result<std::string> FolderDialogResult(HRESULT shown, const wchar_t* path);

enum class InstanceRole {
    First,   // this copy runs the window
    Second,  // another copy of this user runs: bring its window to the front and end
    Alone,   // the check could not be made: run without it
};

// From CreateMutexW's handle and the error code right after it.
[[nodiscard]] InstanceRole DecideInstance(HANDLE mutex, DWORD lastError);

// A mutex in the user's session ("Local\"), named by the application id ('\' is not allowed there).
[[nodiscard]] std::wstring InstanceMutexName(std::string_view applicationId);

// http and https only, any letter case; the system would open other schemes with their handlers.
[[nodiscard]] bool IsWebUrl(std::string_view url);

// The web view's profile: a folder named like the executable, with its extension, in the user's
// roaming application data ("%APPDATA%\zovarez.exe").
[[nodiscard]] std::filesystem::path ProfileFolder(const std::filesystem::path& roamingAppData,
                                                  const std::filesystem::path& executable);

// The WebView2 runtime is missing when the loader cannot be loaded or finds no installed runtime.
inline constexpr const char* kRuntimeMissing = "the Microsoft Edge WebView2 Runtime is not installed";
inline constexpr const wchar_t* kRuntimeMissingNotice =
    L"ZOVARez needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
    L"Open the page where it can be downloaded and installed?";
inline constexpr const wchar_t* kRuntimePage = L"https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace shell::win32
