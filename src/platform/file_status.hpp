#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

enum class FileKind { Regular, Directory, Link, Other };

// What identifies a file's content without reading it: a writer changes the size or the times, a
// replacement the volume or the index. Sizes are 64-bit on every platform.
struct FileStatus {
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the Unix epoch
    std::int64_t changedNs = 0;   // the metadata's last change where the system keeps one
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    [[nodiscard]] bool SameContentAs(const FileStatus& other) const {
        return volume == other.volume && index == other.index && size == other.size &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

enum class Links { Follow, DontFollow };

// The status of the file at `path` (UTF-8); the error's text is the system's cause alone, for the
// caller to put behind what it was doing.
[[nodiscard]] base::Result<FileStatus> StatusOf(std::string_view path, Links links = Links::Follow);

// A file opened for reading as a C stream (binary), the status of an open one, and a seek that
// reaches past 2 GiB; nullptr with the cause when the open fails.
struct OpenedFile {
    std::FILE* file = nullptr;
    std::string error;
};
[[nodiscard]] OpenedFile OpenForReading(std::string_view path);
[[nodiscard]] base::Result<FileStatus> StatusOf(std::FILE* file);
[[nodiscard]] bool Seek(std::FILE* file, std::int64_t offset);
// The cause of the last failed read of a stream.
[[nodiscard]] std::string LastReadError();

}  // namespace platform
