/*
 * Builds an access list that names just the current user and applies it to files and folders. The
 * user's SID is read from the process token, turned into text and placed in an SDDL string, from
 * which UserOnly gets its descriptor. RestrictToCurrentUser borrows the list inside such a
 * descriptor, while OwnedByCurrentUser compares the binary SID with the owner of a handle.
 */
#include "platform/windows_security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform::windows {
namespace {

struct LocalFreer {
    void operator()(void* memory) const { (void)::LocalFree(memory); }
};

// The current user's SID from the process's token; empty when it cannot be read.
std::vector<unsigned char> CurrentUser() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    // The first query has no buffer and is expected to fail; it only reports the size needed.
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    // Copied out because the SID lies inside buffer, which is freed on return.
    return std::vector<unsigned char>(sid, sid + length);
}

std::wstring CurrentUserText() {
    auto sid = CurrentUser();
    if (sid.empty()) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text)) return {};
    // The system allocated the text, so it goes back through LocalFree, even if the copy below
    // throws.
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return std::wstring(text);
}

}  // namespace

UserOnly::UserOnly() {
    const std::wstring user = CurrentUserText();
    if (user.empty()) return;
    // P: protected, nothing inherited; OICI: files and folders created inside get it too.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        // valid() tests for nullptr, so a failed conversion leaves the object empty.
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

UserOnly::~UserOnly() {
    if (descriptor_ != nullptr) (void)::LocalFree(descriptor_);
}

bool OwnedByCurrentUser(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner points into this descriptor, which must live until EqualSid has run.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    auto user = CurrentUser();
    return !user.empty() && owner != nullptr && ::EqualSid(owner, user.data());
}

bool RestrictToCurrentUser(HANDLE handle) {
    // Must outlive the SetSecurityInfo call, since list points into its descriptor.
    UserOnly userOnly;
    if (!userOnly.valid()) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!::GetSecurityDescriptorDacl(userOnly.attributes()->lpSecurityDescriptor, &present, &list, &defaulted)) return false;
    // The bare list does not carry the descriptor's "P" flag, so
    // PROTECTED_DACL_SECURITY_INFORMATION is what stops inheritance here.
    const DWORD result = ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, list, nullptr);
    // SetSecurityInfo returns its error code, so the code is stored for the caller's GetLastError.
    if (result != ERROR_SUCCESS) {
        ::SetLastError(result);
        return false;
    }
    return true;
}

}  // namespace platform::windows
