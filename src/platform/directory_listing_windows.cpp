/*
 * Lists a folder through a wildcard search and packs the UTF-8 names into one Listing. Opening the
 * search already delivers the first entry, so the loop handles an entry before asking for the
 * next. A failure at any step returns an error in place of a partial listing.
 */
#include "platform/directory_listing.hpp"

#include <memory>

#include "platform/windows_text.hpp"

namespace platform {
namespace {

struct FindCloser {
    void operator()(HANDLE find) const { (void)::FindClose(find); }
};

EntryKind KindOf(const WIN32_FIND_DATAW& data) {
    // Every reparse point (a symbolic link, a junction, a mount point) counts as a link.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::CharacterDevice;
    return EntryKind::Regular;
}

}  // namespace

base::Result<Listing> ListDirectory(std::string_view path) {
    std::wstring pattern = windows::FilePath(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data{};
    // The basic level leaves out the short 8.3 names, which nothing here reads.
    HANDLE raw = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            // An empty drive root has not even "." to report; a missing folder may say the same.
            const DWORD attributes = ::GetFileAttributesW(windows::FilePath(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Listing{};
            // If the path can't be queried, that newer error says why; if it exists but is no
            // folder, ERROR_DIRECTORY says so.
            if (attributes == INVALID_FILE_ATTRIBUTES) error = ::GetLastError();
            else error = ERROR_DIRECTORY;
        }
        return base::Fail(windows::ErrorText(error));
    }
    const std::unique_ptr<void, FindCloser> find(raw);
    Listing listing;
    do {
        const std::wstring_view wide(data.cFileName);
        // In a do-while, continue still runs the condition, so the search moves on.
        if (wide == L"." || wide == L"..") continue;
        const std::string name = windows::Narrow(wide);
        listing.entries.push_back({listing.names.size(), name.size(), KindOf(data)});
        listing.names.append(name);
    } while (::FindNextFileW(raw, &data));
    // FindNextFileW returns zero at the end and on failure alike; only the error code tells them
    // apart, so it is read before any other system call.
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) return base::Fail(windows::ErrorText(error));
    return listing;
}

}  // namespace platform
