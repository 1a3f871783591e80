#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "base/ascii.hpp"
#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"
#include "platform/directory_listing.hpp"
#include "platform/file_status.hpp"

namespace file {
namespace {

using platform::EntryKind;
using platform::ListedEntry;
using platform::Listing;

// The entries with their own types (a link is not followed) in byte-wise order of their names
// (char_traits<char> compares as unsigned char), or the system's cause.
base::Result<Listing> listDirectory(const std::string& path) {
    auto listing = platform::ListDirectory(path);
    if (!listing) return listing;
    std::sort(listing->entries.begin(), listing->entries.end(),
              [&listing](const ListedEntry& a, const ListedEntry& b) { return listing->name(a) < listing->name(b); });
    return listing;
}

std::string_view typeName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Link: return "symbolic link";
        case EntryKind::BlockDevice: return "block device";
        case EntryKind::CharacterDevice: return "character device";
        case EntryKind::Pipe: return "named pipe";
        case EntryKind::Socket: return "socket";
        default: return "unknown type";
    }
}

// One scan below a top folder: entries that cannot be uploaded are passed over and recorded, so
// that one odd entry does not keep the rest of the tree from the cloud.
class Scanner {
public:
    Scanner(std::string_view top, std::string_view droneUUID, std::vector<SkippedEntry>* skipped)
        : droneUUID_(droneUUID), skipped_(skipped) {
        const std::string cleaned = CleanPath(top);
        topPrefix_ = cleaned == "." ? 0 : (cleaned.ends_with('/') ? cleaned.size() : cleaned.size() + 1);
    }

    void scan(const Listing& listing, folder& into) {
        const auto& entries = listing.entries;
        // At most every regular file is accepted: one allocation for a folder of thousands of images.
        into.Files.reserve(into.Files.size() + static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const ListedEntry& entry) {
                               return entry.kind == EntryKind::Regular;
                           })));
        // Room for every sub-folder at once: a folder that moved would leave its files pointing at
        // where it was.
        into.Folders.reserve(into.Folders.size() + static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const ListedEntry& entry) {
                                 return entry.kind == EntryKind::Directory;
                             })));
        // A listed name is one plain element (never "", ".", ".." or with a slash), so joining it to
        // the cleaned directory path needs no further cleaning.
        std::string joined(into.FilePrefix);
        const std::size_t prefix = joined.size();
        std::pmr::memory_resource* memory = into.Files.get_allocator().resource();
        for (const auto& entry : entries) {
            joined.resize(prefix);
            joined.append(listing.name(entry));
            if (entry.kind == EntryKind::Directory) {
                auto below = listDirectory(joined);
                if (!below) {
                    skip(joined, "unreadable folder: " + below.error().message, SkipKind::Unreadable);
                    continue;
                }
                folder& child = into.Folders.emplace_back(NewFolder(joined, memory, droneUUID_));
                scan(*below, child);
            } else if (entry.kind != EntryKind::Regular) {
                skip(joined, "unsupported entry (" + std::string(typeName(entry.kind)) + ")", SkipKind::Unsupported);
            } else if (const auto extension = AllowedExtension(listing.name(entry))) {
                into.AddFile(listing.name(entry), *extension);
            }
        }
    }

private:
    void skip(std::string_view path, std::string reason, SkipKind kind) {
        if (skipped_ == nullptr) return;
        const std::string_view relative = path.size() > topPrefix_ ? path.substr(topPrefix_) : path;
        skipped_->push_back({std::string(relative), std::move(reason), kind});
    }

    std::string_view droneUUID_;
    std::vector<SkippedEntry>* skipped_;
    std::size_t topPrefix_ = 0;
};

}  // namespace

base::Result<void> FileHandler::handlePath(const std::string& path, const std::string& droneUUID, Repeat repeat, Problems problems) {
    if (!claim()) return base::Fail(std::string(kUploadInProgress));
    // Released last: the run's end state is written first, so that no second hand-off can begin
    // while this one's run still reads as under way.
    ReleaseOnExit handOff(*this);
    const auto run = BeginRun(path, droneUUID);
    const auto awake = keepAwake_ ? keepAwake_(ctx()) : nullptr;
    return handleClaimed(*run, repeat, problems);
}

base::Result<void> FileHandler::handleClaimed(Run& run, Repeat repeat, Problems problems) {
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

    const auto status = platform::StatusOf(path);
    if (!status) return fail(reason::kUnreadable, "stat " + path + ": " + status.error().message);

    if (status->kind == platform::FileKind::Directory) {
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
        if (problems == Problems::LeaveOut) {
            if (auto left = leaveOutProblems(run, scanned.top()); !left) return fail(reason::kUnreadable, left.error().message);
        }
        if (countFiles(scanned.top()) == 0) return fail(reason::kNoImages, "no images in " + path);
        recordTree(run, scanned.top(), repeat);
        return uploadRecorded(run, scanned.top());
    }
    if (status->kind != platform::FileKind::Regular) return fail(reason::kNotAFolder, "unsupported file type: " + path);
    return fail(reason::kNotAFolder, "cannot handle file: " + path);
}

base::Result<void> FileHandler::handleDir(std::string_view path, folder& into, std::string_view droneUUID,
                                          std::vector<SkippedEntry>* skipped) const {
    const std::string top(path);
    auto listing = listDirectory(top);
    if (!listing) return base::Fail("open " + top + ": " + listing.error().message);
    into.DroneUUID = droneUUID;
    Scanner(path, droneUUID, skipped).scan(*listing, into);
    LinkFolders(into);
    return base::Ok();
}

base::Result<void> FileHandler::handleFile(std::string_view path, folder& into, std::string_view droneUUID) const {
    // The extension is what follows the last dot of the last path element.
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto extension = AllowedExtension(name);
    if (!extension) return base::Ok();
    if (into.DroneUUID.empty()) into.DroneUUID = droneUUID;
    into.AddFile(name, *extension);
    return base::Ok();
}

}  // namespace file
