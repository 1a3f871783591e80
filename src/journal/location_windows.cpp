/*
 * Chooses where the journal lives on Windows and readies that place before a database is opened
 * there. DefaultPath only builds the path from the environment; PrepareFile does the work on disk,
 * folder first and then file. A new file is created for the user alone, while an existing one is
 * opened and must pass checks of kind and owner before its access list is narrowed. Failures come
 * back as results carrying the path and, for system calls, the Windows error text.
 */
#include "journal/location.hpp"

#include "platform/path_text.hpp"
#include "platform/windows_security.hpp"

namespace journal {

namespace {

using platform::windows::FilePathOf;
using platform::windows::Handle;

// Takes the error code as an argument, so callers capture it before the path conversion here can
// make calls that overwrite the thread's last error.
base::Error SystemError(std::string_view what, const std::filesystem::path& path, DWORD error) {
    return base::Error{std::string(what) + " " + platform::FromPath(path) + ": " + platform::windows::ErrorText(error)};
}

// Opens a file or folder itself, never what a reparse point leads to.
Handle OpenItself(const std::filesystem::path& path, DWORD access) {
    // Backup semantics are what let CreateFileW open a folder at all. Sharing read, write and
    // delete keeps this open from failing because another process is using the journal.
    return Handle(::CreateFileW(FilePathOf(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
}

// Creates `folder` when missing (its parents too), the program's own one for the user alone; an
// existing one must be a real folder (no junction or link).
base::Result<void> PrepareFolder(const std::filesystem::path& folder, platform::windows::UserOnly& userOnly) {
    DWORD attributes = ::GetFileAttributesW(FilePathOf(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // Only these two codes mean the folder is missing; another one, such as access denied, is
        // reported instead of attempting a creation.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return tl::unexpected(SystemError("cannot reach the journal folder", folder, error));
        }
        // Recurses only while the parent is missing, and stops at a root, whose parent is itself.
        // With only C:\a present, C:\a\b\c creates b, then c.
        if (folder.has_parent_path() && folder.parent_path() != folder &&
            ::GetFileAttributesW(FilePathOf(folder.parent_path()).c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (auto made = PrepareFolder(folder.parent_path(), userOnly); !made) return made;
        }
        // Another process may create the folder between the lookup and this call, so "already
        // exists" is no failure; the attributes are read again below to judge whatever is there
        // now.
        if (!::CreateDirectoryW(FilePathOf(folder).c_str(), userOnly.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return tl::unexpected(SystemError("cannot create the journal folder", folder, ::GetLastError()));
        }
        attributes = ::GetFileAttributesW(FilePathOf(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return tl::unexpected(SystemError("cannot reach the journal folder", folder, ::GetLastError()));
        }
    }
    // A junction carries the directory bit too, so that bit alone would let it through.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return base::Fail("the journal folder " + platform::FromPath(folder) + " is not a folder");
    }
    return base::Ok();
}

}  // namespace

base::Result<std::filesystem::path> DefaultPath(const Environment& environment) {
    const auto local = environment("LOCALAPPDATA");
    if (!local || local->empty() || platform::RootLength(platform::PortableSeparators(*local)) < 3) {
        return base::Fail("no place for the journal: LOCALAPPDATA is not an absolute path");
    }
    return platform::ToPath(*local) / "ZOVARez" / "journal.sqlite3";
}

base::Result<void> PrepareFile(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    // A bare "journal.sqlite3" has no parent folder, and a path ending in a separator has no file
    // name.
    if (folder.empty() || !path.has_filename()) {
        return base::Fail("the journal path must name a file in a folder");
    }
    platform::windows::UserOnly userOnly;
    if (auto prepared = PrepareFolder(folder, userOnly); !prepared) return prepared;
    // The program's own folder (DefaultPath's "ZOVARez") is closed to others; a folder given by a
    // caller for another reason (a test's, a shared one) keeps its access list.
    if (folder.filename() == "ZOVARez") {
        // READ_CONTROL serves the owner check and WRITE_DAC the new access list. Both go through
        // one handle, so they concern the same folder even if its name is moved meanwhile.
        const Handle opened = OpenItself(folder, READ_CONTROL | WRITE_DAC);
        if (!opened.valid()) return tl::unexpected(SystemError("cannot reach the journal folder", folder, ::GetLastError()));
        if (!platform::windows::OwnedByCurrentUser(opened.get())) {
            return base::Fail("the journal folder " + platform::FromPath(folder) + " belongs to another user");
        }
        if (!platform::windows::RestrictToCurrentUser(opened.get())) {
            return tl::unexpected(SystemError("cannot restrict the journal folder", folder, ::GetLastError()));
        }
    }

    const std::string text = platform::FromPath(path);
    // CREATE_NEW succeeds only when this call made the file, with the restricted attributes from
    // its first moment, so success needs none of the checks below.
    Handle file(::CreateFileW(FilePathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, userOnly.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid()) return base::Ok();
    // Something is there already: a file, a folder (refused with "access denied") or a link.
    if (const DWORD error = ::GetLastError();
        error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
        return tl::unexpected(SystemError("cannot open the journal", path, error));
    }
    // Asks for no access to the contents, only what the checks and the access list change need.
    file = OpenItself(path, FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC);
    if (!file.valid()) return tl::unexpected(SystemError("cannot open the journal", path, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        return tl::unexpected(SystemError("cannot inspect the journal", path, ::GetLastError()));
    }
    // Tested before the directory bit, since a link to a folder has both and should be reported as
    // a link.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return base::Fail("the journal " + text + " is a symbolic link: refused");
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return base::Fail("the journal " + text + " is not a regular file: refused");
    }
    if (!platform::windows::OwnedByCurrentUser(file.get())) {
        return base::Fail("the journal " + text + " belongs to another user: refused");
    }
    // Comes after the owner check, so another user's file is refused with its access list
    // untouched.
    if (!platform::windows::RestrictToCurrentUser(file.get())) {
        return tl::unexpected(SystemError("cannot restrict the journal", path, ::GetLastError()));
    }
    return base::Ok();
}

}  // namespace journal
