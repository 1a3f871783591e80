/*
 * Turns stat data into a FileStatus. The path and stream versions of StatusOf share From, so their
 * results can be compared with SameContentAs. Failures carry the text for errno.
 */
#include "platform/file_status.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

FileStatus From(const struct stat& info) {
    FileStatus status;
    // Pipes, sockets and devices match none of these and stay Other.
    if (S_ISREG(info.st_mode)) status.kind = FileKind::Regular;
    else if (S_ISDIR(info.st_mode)) status.kind = FileKind::Directory;
    else if (S_ISLNK(info.st_mode)) status.kind = FileKind::Link;
    status.size = static_cast<std::int64_t>(info.st_size);
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    status.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    status.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    status.volume = static_cast<std::uint64_t>(info.st_dev);
    status.index = static_cast<std::uint64_t>(info.st_ino);
    return status;
}

}  // namespace

base::Result<FileStatus> StatusOf(std::string_view path, Links links) {
    const std::string text(path);
    struct stat info {};
    // lstat describes the link itself, so FileKind::Link appears only with DontFollow.
    const int result = links == Links::Follow ? ::stat(text.c_str(), &info) : ::lstat(text.c_str(), &info);
    if (result != 0) return base::Fail(std::strerror(errno));
    return From(info);
}

OpenedFile OpenForReading(std::string_view path) {
    const std::string text(path);
    OpenedFile opened{std::fopen(text.c_str(), "rb"), {}};
    if (opened.file == nullptr) opened.error = std::strerror(errno);
    return opened;
}

base::Result<FileStatus> StatusOf(std::FILE* file) {
    struct stat info {};
    // Asks about the open file, so the answer holds even if its path has since been renamed or
    // replaced.
    if (::fstat(::fileno(file), &info) != 0) return base::Fail(std::strerror(errno));
    return From(info);
}

bool Seek(std::FILE* file, std::int64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

// Call it right after the failed read, before another call changes errno.
std::string LastReadError() { return std::strerror(errno); }

}  // namespace platform
