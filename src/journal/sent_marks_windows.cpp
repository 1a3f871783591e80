#include "journal/sent_marks.hpp"

#include "platform/directory_listing.hpp"
#include "platform/path_text.hpp"
#include "platform/windows_security.hpp"

namespace journal {

namespace {

using platform::windows::FilePathOf;
using platform::windows::Handle;

HANDLE Raw(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One byte far past any mark, locked while this process lives: a start that can take the lock
// knows the writer is gone. A lock over the marks themselves would refuse every other handle's
// reads (Windows locks are mandatory), where the flock on Linux only tells the writer is alive.
bool LockAlive(HANDLE file) {
    OVERLAPPED at{};
    at.Offset = MAXDWORD;
    at.OffsetHigh = 0x7FFFFFFF;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Reads a whole file; empty on a failed read.
std::string ReadAll(HANDLE file) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return {};
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

}  // namespace

base::Result<std::unique_ptr<SentMarks>> SentMarks::Create(const std::filesystem::path& journal) {
    const std::filesystem::path path = NewPath(journal);
    platform::windows::UserOnly userOnly;
    Handle file(::CreateFileW(FilePathOf(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              userOnly.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!file.valid()) {
        return base::Fail("cannot create " + platform::FromPath(path) + ": " + platform::windows::ErrorText(::GetLastError()));
    }
    if (!LockAlive(file.get())) {
        const DWORD error = ::GetLastError();
        FILE_DISPOSITION_INFO remove{TRUE};
        (void)::SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
        return base::Fail("cannot lock " + platform::FromPath(path) + ": " + platform::windows::ErrorText(error));
    }
    return std::unique_ptr<SentMarks>(new SentMarks(reinterpret_cast<std::intptr_t>(file.release()), path));
}

SentMarks::~SentMarks() {
    // Removed before it is closed, so that no start sees it unlocked with its marks.
    if (remove_) {
        FILE_DISPOSITION_INFO remove{TRUE};
        (void)::SetFileInformationByHandle(Raw(handle_), FileDispositionInfo, &remove, sizeof remove);
    }
    (void)::CloseHandle(Raw(handle_));
}

base::Result<void> SentMarks::Append(const FileRecord& file) {
    const std::string mark = Encode(file);
    // One write at the file's end: the system holds it once the call returns.
    OVERLAPPED atEnd{};
    atEnd.Offset = MAXDWORD;
    atEnd.OffsetHigh = MAXDWORD;
    DWORD written = 0;
    if (!::WriteFile(Raw(handle_), mark.data(), static_cast<DWORD>(mark.size()), &written, &atEnd) || written != mark.size()) {
        const DWORD error = written != mark.size() && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
        // A torn mark ends what a start reads back; the caller writes no more marks after it.
        return base::Fail("cannot record a sent file: " + platform::windows::ErrorText(error));
    }
    return base::Ok();
}

void SentMarks::Clear() {
    // Failing, the marks stay: read back at a start, they change nothing the file already holds.
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(Raw(handle_), start, nullptr, FILE_BEGIN)) (void)::SetEndOfFile(Raw(handle_));
}

SentMarks::Left SentMarks::Recover(const std::filesystem::path& journal) {
    Left left;
    const std::filesystem::path folder = journal.parent_path();
    const std::string prefix = Prefix(journal);
    auto listing = platform::ListDirectory(platform::FromPath(folder));
    if (!listing) return left;
    for (const auto& entry : listing->entries) {
        const std::string_view name = listing->name(entry);
        if (!name.starts_with(prefix) || entry.kind != platform::EntryKind::Regular) continue;
        const std::filesystem::path path = folder / platform::ToPath(name);
        Handle file(::CreateFileW(FilePathOf(path).c_str(), GENERIC_READ | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) continue;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ours = ::GetFileInformationByHandle(file.get(), &info) &&
                          (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                          platform::windows::OwnedByCurrentUser(file.get());
        // Locked: its process is alive and its marks are its own business.
        if (ours && LockAlive(file.get())) {
            auto files = Decode(ReadAll(file.get()));
            left.files.insert(left.files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
            left.sources.push_back(path);
        }
    }
    return left;
}

}  // namespace journal
