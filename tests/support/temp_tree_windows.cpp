#include "support/temp_tree.hpp"

#include <aclapi.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "platform/path_text.hpp"
#include "platform/random_bytes.hpp"
#include "platform/windows_text.hpp"

namespace testing_support {

namespace fs = std::filesystem;

TempTree::TempTree() {
    const fs::path base = fs::temp_directory_path();
    // A name already in use leads to another try, up to 16 in all; after a different error a new
    // name would not help, so the loop ends.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<unsigned char, 6> bytes{};
        if (!platform::RandomBytes(bytes)) throw std::runtime_error("temporary tree: no random source");
        std::string name = "zovarez-test-";
        // 32 divides 256, so each character is equally likely: byte 42 gives 42 % 32 = 10, the
        // letter 'a'.
        for (const unsigned char byte : bytes) name += "0123456789abcdefghijklmnopqrstuv"[byte % 32];
        const fs::path candidate = base / name;
        // The call fails if the folder exists, so success means that this tree alone made it.
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            root_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("temporary tree: cannot create a folder in the temporary folder");
}

namespace {

// Gives every folder below `folder` that keeps this process out (see TempTree::Unreadable) the
// access list it inherits again, so that it can be removed: its owner may always change the list.
void Reopen(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        ACL empty{};
        (void)::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        (void)::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &empty, nullptr);
        entries = fs::directory_iterator(folder, error);
        if (error) return;
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (entries->is_directory(error) && !entries->is_symlink(error)) Reopen(entries->path());
    }
}

}  // namespace

TempTree::~TempTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    if (!fs::exists(root_, ignored)) return;
    Reopen(root_);
    fs::remove_all(root_, ignored);
}

void TempTree::Link(const std::string& target, const std::string& relative) const {
    const auto at = root_ / platform::ToPath(relative);
    fs::create_directories(at.parent_path());
    // Windows tells a link to a folder from one to a file when it is made.
    std::error_code error;
    // A target that does not exist yet, or cannot be examined, gets a link to a file.
    const DWORD flags = (fs::is_directory(platform::ToPath(target), error) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const std::wstring wideTarget = platform::windows::Wide(platform::PortableSeparators(target));
    std::wstring native(wideTarget);
    // The target is stored in the link as text, so its separators must be the native ones.
    for (auto& c : native) c = c == L'/' ? L'\\' : c;
    // Wine answers success without making the link: what counts is whether it is there.
    if (!::CreateSymbolicLinkW(at.c_str(), native.c_str(), flags) ||
        ::GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw fs::filesystem_error("cannot make a symbolic link", at, std::make_error_code(std::errc::function_not_supported));
    }
}

void TempTree::Pipe(const std::string& relative) const {
    throw fs::filesystem_error("no named pipes in folders", root_ / platform::ToPath(relative),
                               std::make_error_code(std::errc::function_not_supported));
}

void TempTree::Unreadable(const std::string& relative) const {
    // An empty, protected access list: nobody may read it. Wine keeps it without enforcing it.
    const std::wstring path = platform::windows::FilePath(Path(relative));
    // An ACL with no entries grants access to nobody, unlike a null one, which grants it to
    // everyone; the protected flag keeps the parent's entries from being inherited.
    ACL empty{};
    (void)::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    (void)::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &empty, nullptr);
}

// No other user to become: the check runs as this one.
bool RunUnprivileged(const std::function<bool()>& check) { return check(); }

bool CanMakeUnreadable() {
    // Wine answers this export; Windows does not have it.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

bool CanMakeLinks() {
    // Found out once and kept: later calls do not build another tree.
    static const bool can = [] {
        try {
            TempTree probe;
            probe.File("target");
            probe.Link(probe.Path("target"), "link");
            return true;
        } catch (const fs::filesystem_error&) {
            // Link reports a missing link with this type; a tree that cannot be made for want of
            // random bytes throws another type, which passes through.
            return false;
        }
    }();
    return can;
}

bool CanMakePipes() { return false; }

std::string MissingFileText() { return platform::windows::ErrorText(ERROR_FILE_NOT_FOUND); }

std::string AccessDeniedText() { return platform::windows::ErrorText(ERROR_ACCESS_DENIED); }

// The null device, by its reserved name.
std::string DevicePath() { return "NUL"; }

std::string ReadShared(const std::filesystem::path& path) {
    platform::windows::Handle file(::CreateFileW(platform::windows::FilePath(platform::FromPath(path)).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

}  // namespace testing_support
