/*
 * Reads a folder entry by entry into one Listing, with the names packed back to back. One KindOf
 * maps the type readdir reports; the other maps a stat mode and serves entries whose type was not
 * reported. An error part-way drops what was gathered, so the caller gets a complete listing or
 * none.
 */
#include "platform/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

EntryKind KindOf(unsigned char direntType) {
    switch (direntType) {
        case DT_DIR: return EntryKind::Directory;
        case DT_REG: return EntryKind::Regular;
        case DT_LNK: return EntryKind::Link;
        case DT_BLK: return EntryKind::BlockDevice;
        case DT_CHR: return EntryKind::CharacterDevice;
        case DT_FIFO: return EntryKind::Pipe;
        case DT_SOCK: return EntryKind::Socket;
        default: return EntryKind::Unknown;  // not reported: ask the file system
    }
}

// Link can result only if the status was taken without following links, as the fstatat below does.
EntryKind KindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (S_ISREG(info.st_mode)) return EntryKind::Regular;
    if (S_ISLNK(info.st_mode)) return EntryKind::Link;
    if (S_ISBLK(info.st_mode)) return EntryKind::BlockDevice;
    if (S_ISCHR(info.st_mode)) return EntryKind::CharacterDevice;
    if (S_ISFIFO(info.st_mode)) return EntryKind::Pipe;
    if (S_ISSOCK(info.st_mode)) return EntryKind::Socket;
    return EntryKind::Unknown;
}

struct DirCloser {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};

}  // namespace

base::Result<Listing> ListDirectory(std::string_view path) {
    const std::string text(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(text.c_str()));
    if (!dir) return base::Fail(std::strerror(errno));
    Listing listing;
    // The folder's size on disk grows with its entries: a hint that spares most regrowth.
    if (struct stat info {}; ::fstat(::dirfd(dir.get()), &info) == 0 && info.st_size > 0) {
        // A size of 4096 reserves 128 entries and 2048 bytes of names. The cap of 65536 entries
        // keeps the names' share at 1 MiB at most.
        const auto hint = std::min<std::size_t>(static_cast<std::size_t>(info.st_size) / 32, 1u << 16);
        listing.entries.reserve(hint);
        listing.names.reserve(hint * 16);
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Without this reset, an old errno would look like a failed read.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return base::Fail(std::strerror(errno));
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The type comes from the listing itself where the file system reports it, so a folder of
        // many files costs no call per file.
        auto kind = KindOf(entry->d_type);
        if (kind == EntryKind::Unknown) {
            struct stat info {};
            // Resolved against the open folder, so no full path has to be built.
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return base::Fail(std::strerror(errno));
            }
            kind = KindOf(info);
        }
        // The offset is the buffer's length before the append: "ab" then "cde" give {0, 2} and {2,
        // 3}. Offsets stay right when the buffer moves as it grows, where views would not.
        listing.entries.push_back({listing.names.size(), name.size(), kind});
        listing.names.append(name);
    }
    return listing;
}

}  // namespace platform
