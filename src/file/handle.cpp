#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/ascii.hpp"
#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"

namespace file {
namespace {

// One listed entry; its name lives in the listing's shared buffer.
struct Entry {
    std::size_t offset;
    std::size_t length;
    std::filesystem::file_type type;
};

// A directory listing: every name in one buffer, so a folder of thousands of files costs a few
// allocations, and sorting moves small records instead of strings.
struct Listing {
    std::string names;
    std::vector<Entry> entries;

    [[nodiscard]] std::string_view name(const Entry& entry) const { return std::string_view(names).substr(entry.offset, entry.length); }
};

std::filesystem::file_type typeOf(unsigned char direntType) {
    using std::filesystem::file_type;
    switch (direntType) {
        case DT_DIR: return file_type::directory;
        case DT_REG: return file_type::regular;
        case DT_LNK: return file_type::symlink;
        case DT_BLK: return file_type::block;
        case DT_CHR: return file_type::character;
        case DT_FIFO: return file_type::fifo;
        case DT_SOCK: return file_type::socket;
        default: return file_type::none;  // not reported: ask the file system
    }
}

std::filesystem::file_type typeOf(const struct stat& info) {
    using std::filesystem::file_type;
    if (S_ISDIR(info.st_mode)) return file_type::directory;
    if (S_ISREG(info.st_mode)) return file_type::regular;
    if (S_ISLNK(info.st_mode)) return file_type::symlink;
    if (S_ISBLK(info.st_mode)) return file_type::block;
    if (S_ISCHR(info.st_mode)) return file_type::character;
    if (S_ISFIFO(info.st_mode)) return file_type::fifo;
    if (S_ISSOCK(info.st_mode)) return file_type::socket;
    return file_type::unknown;
}

struct DirCloser {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};

// The entries with their own types (a link is not followed), or the system's error number. The
// type comes from the listing itself where the file system reports it, so a folder of many files
// costs no call per file.
tl::expected<Listing, int> listDirectory(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return tl::unexpected(errno);
    Listing listing;
    // The folder's size on disk grows with its entries: a hint that spares most regrowth.
    if (struct stat info {}; ::fstat(::dirfd(dir.get()), &info) == 0 && info.st_size > 0) {
        const auto hint = std::min<std::size_t>(static_cast<std::size_t>(info.st_size) / 32, 1u << 16);
        listing.entries.reserve(hint);
        listing.names.reserve(hint * 16);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return tl::unexpected(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        auto type = typeOf(entry->d_type);
        if (type == std::filesystem::file_type::none) {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(errno);
            type = typeOf(info);
        }
        listing.entries.push_back({listing.names.size(), name.size(), type});
        listing.names.append(name);
    }
    // Byte-wise order of the names (char_traits<char> compares as unsigned char).
    std::sort(listing.entries.begin(), listing.entries.end(),
              [&listing](const Entry& a, const Entry& b) { return listing.name(a) < listing.name(b); });
    return listing;
}

std::string_view typeName(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::symlink: return "symbolic link";
        case file_type::block: return "block device";
        case file_type::character: return "character device";
        case file_type::fifo: return "named pipe";
        case file_type::socket: return "socket";
        default: return "unknown type";
    }
}

// One scan below a top folder: entries that cannot be uploaded are passed over and recorded, so
// that one odd entry does not keep the rest of the tree from the cloud.
class Scanner {
public:
    Scanner(const FileHandler& handler, std::string_view top, std::string_view droneUUID, std::vector<SkippedEntry>* skipped)
        : handler_(handler), droneUUID_(droneUUID), skipped_(skipped) {
        const std::string cleaned = CleanPath(top);
        topPrefix_ = cleaned == "." ? 0 : (cleaned == "/" ? 1 : cleaned.size() + 1);
    }

    void scan(std::string_view path, const Listing& listing, folder& into) {
        const auto& entries = listing.entries;
        // At most every regular file is accepted: one allocation for a folder of thousands of images.
        into.Files.reserve(into.Files.size() + static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& entry) {
                               return entry.type == std::filesystem::file_type::regular;
                           })));
        // A listed name is one plain element (never "", ".", ".." or with a slash), so joining it to
        // the cleaned directory path needs no further cleaning: clean once per directory.
        std::string joined = CleanPath(path);
        if (joined == ".") joined.clear();
        else if (joined != "/") joined.push_back('/');
        const std::size_t prefix = joined.size();
        std::pmr::memory_resource* memory = into.Files.get_allocator().resource();
        for (const auto& entry : entries) {
            joined.resize(prefix);
            joined.append(listing.name(entry));
            if (entry.type == std::filesystem::file_type::directory) {
                auto below = listDirectory(joined);
                if (!below) {
                    skip(joined, std::string("unreadable folder: ") + std::strerror(below.error()), SkipKind::Unreadable);
                    continue;
                }
                folder& child = into.Folders.emplace_back(NewFolder(joined, memory));
                scan(child.Path, *below, child);
            } else if (entry.type != std::filesystem::file_type::regular) {
                skip(joined, "unsupported entry (" + std::string(typeName(entry.type)) + ")", SkipKind::Unsupported);
            } else {
                (void)handler_.handleFile(joined, into, droneUUID_);
            }
        }
    }

private:
    void skip(std::string_view path, std::string reason, SkipKind kind) {
        if (skipped_ == nullptr) return;
        const std::string_view relative = path.size() > topPrefix_ ? path.substr(topPrefix_) : path;
        skipped_->push_back({std::string(relative), std::move(reason), kind});
    }

    const FileHandler& handler_;
    std::string_view droneUUID_;
    std::vector<SkippedEntry>* skipped_;
    std::size_t topPrefix_ = 0;
};

}  // namespace

base::Result<void> FileHandler::handlePath(const std::string& path, const std::string& droneUUID, Repeat repeat) {
    if (!claim()) return base::Fail(std::string(kUploadInProgress));
    // Released last: the run's end state is written first, so that no second hand-off can begin
    // while this one's run still reads as under way.
    ReleaseOnExit handOff(*this);
    const auto run = BeginRun(path, droneUUID);
    const auto awake = keepAwake_ ? keepAwake_(ctx()) : nullptr;
    return handleClaimed(*run, repeat);
}

base::Result<void> FileHandler::handleClaimed(Run& run, Repeat repeat) {
    const std::string& path = run.Root;
    if (handOffCheck_) {
        if (auto refused = handOffCheck_()) {
            std::string detail = refused->detail;
            FailRun(run, refused->reason, std::move(refused->detail));
            return base::Fail(std::move(detail));
        }
    }
    const auto fail = [&](std::string_view reason, std::string detail) -> base::Result<void> {
        FailRun(run, reason, detail);
        return base::Fail(std::move(detail));
    };

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(reason::kUnreadable, "stat " + path + ": " + std::strerror(errno));

    if (S_ISDIR(info.st_mode)) {
        tree scanned(path);
        std::vector<SkippedEntry> skipped;
        if (auto listed = handleDir(path, scanned.top(), run.DroneUUID, &skipped); !listed) {
            return fail(reason::kUnreadable, listed.error().message);
        }
        const shell::Context log = ctx();
        for (const auto& entry : skipped) {
            log.Warning("Skipping " + base::EscapeForLog(JoinPath(path, entry.Path)) + ": " + entry.Reason);
        }
        run.lists.WithLocked([&](Run::Lists& lists) { lists.skipped = std::move(skipped); });
        if (countFiles(scanned.top()) == 0) return fail(reason::kNoImages, "no images in " + path);
        recordTree(run, scanned.top(), repeat);
        return uploadRecorded(run, scanned.top());
    }
    if (!S_ISREG(info.st_mode)) return fail(reason::kNotAFolder, "unsupported file type: " + path);
    return fail(reason::kNotAFolder, "cannot handle file: " + path);
}

base::Result<void> FileHandler::handleDir(std::string_view path, folder& into, std::string_view droneUUID,
                                          std::vector<SkippedEntry>* skipped) const {
    const std::string top(path);
    auto listing = listDirectory(top);
    if (!listing) return base::Fail("open " + top + ": " + std::strerror(listing.error()));
    Scanner(*this, path, droneUUID, skipped).scan(path, *listing, into);
    return base::Ok();
}

base::Result<void> FileHandler::handleFile(std::string_view path, folder& into, std::string_view droneUUID) const {
    // The extension is what follows the last dot of the last path element.
    const auto separator = path.find_last_of("/.");
    if (separator == std::string_view::npos || path[separator] != '.') return base::Ok();
    const std::string extension = base::ToLowerASCII(path.substr(separator + 1));
    if (std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), extension) == kAllowedExtensions.end()) {
        return base::Ok();
    }
    std::pmr::memory_resource* memory = into.Files.get_allocator().resource();
    into.Files.emplace_back(std::pmr::string(path, memory), std::pmr::string(extension, memory),
                            std::pmr::string(droneUUID, memory), std::pmr::string(into.TraceID, memory));
    return base::Ok();
}

}  // namespace file
