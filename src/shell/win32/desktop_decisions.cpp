/*
 * Pure mappings from Windows results, names and paths to the shell's choices; no function here
 * keeps state or opens a window.
 */
#include "shell/win32/desktop_decisions.hpp"

#include "platform/windows_text.hpp"
#include "shell/page_assets.hpp"

namespace shell::win32 {

base::Result<std::string> FolderDialogResult(HRESULT shown, const wchar_t* path) {
    // Cancelling is itself a failure HRESULT, so it must be matched before FAILED.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
    if (FAILED(shown)) {
        return base::Fail("folder dialog failed: " + platform::windows::ErrorText(static_cast<DWORD>(shown)));
    }
    if (path == nullptr || *path == L'\0') return base::Fail("folder dialog gave no folder");
    return platform::windows::Narrow(path);
}

InstanceRole DecideInstance(HANDLE mutex, DWORD lastError) {
    // Without a handle the error code cannot mean a second instance, so the handle is checked
    // first.
    if (mutex == nullptr) return InstanceRole::Alone;
    return lastError == ERROR_ALREADY_EXISTS ? InstanceRole::Second : InstanceRole::First;
}

std::wstring InstanceMutexName(std::string_view applicationId) {
    std::wstring name = L"Local\\" + platform::windows::Wide(applicationId);
    // Starts at 6, the length of "Local\", to keep that separator: "a\b" becomes "Local\a_b".
    for (std::size_t at = 6; at < name.size(); ++at) {
        if (name[at] == L'\\') name[at] = L'_';
    }
    return name;
}

bool IsWebUrl(std::string_view url) { return !OriginOf(url).empty(); }

std::filesystem::path ProfileFolder(const std::filesystem::path& roamingAppData, const std::filesystem::path& executable) {
    // A path ending in a separator has no filename.
    const auto name = executable.filename();
    return roamingAppData / (name.empty() ? std::filesystem::path(L"zovarez.exe") : name);
}

}  // namespace shell::win32
