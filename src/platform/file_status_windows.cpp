#include "platform/file_status.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows_text.hpp"

namespace platform {
namespace {

using windows::Handle;

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
std::int64_t UnixNs(FILETIME time) {
    // Widened before the shift: shifting a 32-bit value by 32 is undefined.
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
    // Ticks 10000000 above kEpochTicks give 1000000000 ns, one second after the epoch.
    return (ticks - kEpochTicks) * 100;
}

base::Result<FileStatus> FromHandle(HANDLE handle) {
    // A device (NUL, a console, a pipe) has no file information to give: it is simply not a file.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileStatus{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return base::Fail(windows::ErrorText(::GetLastError()));
    FileStatus status;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) status.kind = FileKind::Link;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) status.kind = FileKind::Directory;
    else status.kind = FileKind::Regular;
    status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.modifiedNs = UnixNs(info.ftLastWriteTime);
    // No change time here: the creation time stands in, since a replacement brings a new one.
    status.changedNs = UnixNs(info.ftCreationTime);
    status.volume = info.dwVolumeSerialNumber;
    status.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return status;
}

}  // namespace

base::Result<FileStatus> StatusOf(std::string_view path, Links links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
    // Without this flag the open goes through the link and describes its target.
    if (links == Links::DontFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Asks for attributes only, so no right to read the content is needed.
    Handle handle(::CreateFileW(windows::FilePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                nullptr));
    if (!handle.valid()) return base::Fail(windows::ErrorText(::GetLastError()));
    return FromHandle(handle.get());
}

OpenedFile OpenForReading(std::string_view path) {
    // Shared for reading, writing and deleting: the program never keeps others from a file.
    Handle handle(::CreateFileW(windows::FilePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) return {nullptr, windows::ErrorText(::GetLastError())};
    // On success the descriptor takes over the handle; on failure `handle` still owns and closes
    // it.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) return {nullptr, std::strerror(errno)};
    (void)handle.release();  // the descriptor owns it now
    std::FILE* file = ::_fdopen(descriptor, "rb");
    if (file == nullptr) {
        // Saved first, since _close may overwrite errno. Closing the descriptor closes the handle
        // beneath it as well.
        const int error = errno;
        (void)::_close(descriptor);
        return {nullptr, std::strerror(error)};
    }
    return {file, {}};
}

base::Result<FileStatus> StatusOf(std::FILE* file) {
    const std::intptr_t handle = ::_get_osfhandle(::_fileno(file));
    if (handle == -1) return base::Fail(std::strerror(errno));
    // Borrowed from the stream, so it stays a raw HANDLE: an owning Handle would close it under
    // the open file.
    return FromHandle(reinterpret_cast<HANDLE>(handle));
}

// Plain fseek takes a long, which has 32 bits on Windows.
bool Seek(std::FILE* file, std::int64_t offset) { return ::_fseeki64(file, offset, SEEK_SET) == 0; }

std::string LastReadError() { return std::strerror(errno); }

}  // namespace platform
