#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace file {

// The records of a scanned tree keep their text and lists in the memory resource of the folder they
// were added to (see tree in tree_memory.hpp), so a whole tree is released at once.

struct folder;

// Size and modification time of a regular file, as read at the hand-off.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
};

// One file to upload: a record of the scanned tree, which owns it for the whole hand-off. A tree
// holds every file of a survey for the whole run, so a record keeps its name only; its path, flight
// and drone come from its folder.
struct file {
    const folder* Folder = nullptr;  // the containing folder; set by the scan (see LinkFolders)
    std::string_view Name;           // in the tree's memory
    std::uint8_t ExtensionIndex = 0;  // into kAllowedExtensions
    // Set by the hand-off before the workers start (the journal's view of the file).
    bool Stamped = false;  // Stamp holds what was read at the hand-off
    bool Tracked = false;  // the run's journal records this file
    // Uploaded or skipped: never sent again by a retry. Written and read under the run's lists lock.
    bool Settled = false;
    FileStamp Stamp;

    // The containing folder's path joined with the name.
    [[nodiscard]] std::string Path() const;
    // Lower case, without the dot; one of kAllowedExtensions.
    [[nodiscard]] std::string_view Extension() const;
    [[nodiscard]] std::string_view DroneUUID() const;  // of the hand-off
    [[nodiscard]] std::string_view TraceID() const;    // of the containing folder
};

// One folder of the scanned tree: one flight.
struct folder {
    std::pmr::string Path;        // the top as handed over, the folders below it cleaned
    std::pmr::string FilePrefix;  // what its files' names follow: Path cleaned, with a slash; "" for "."
    std::pmr::vector<folder> Folders;  // in listing order
    std::pmr::vector<file> Files;      // accepted files directly inside, in listing order
    std::pmr::string TraceID;
    std::pmr::string DroneUUID;  // of the hand-off

    // Adds a file named `name` (the last element of its path) with an allowed extension.
    file& AddFile(std::string_view name, std::uint8_t extensionIndex);
};

// Why an entry was passed over, as the pages name it: "empty", "unsupported", "unreadable",
// "left-out" (the pilot left out the files the check found problems with).
enum class SkipKind { Empty, Unsupported, Unreadable, LeftOut };
[[nodiscard]] std::string_view SkipKindName(SkipKind kind);

// An entry of the handed-over tree that was not uploaded, and why.
struct SkippedEntry {
    std::string Path;    // relative to the handed-over folder
    std::string Reason;  // "unsupported entry (symbolic link)", "unreadable folder: ...", "empty file", "no-position"
    SkipKind Kind = SkipKind::Unsupported;
    bool operator==(const SkippedEntry&) const = default;
};

inline constexpr std::array<std::string_view, 6> kAllowedExtensions = {"png", "jpg", "jpeg", "gif", "tif", "tiff"};

// The MIME type sent for an extension (lower case, no dot); "" for one outside the table.
[[nodiscard]] std::string ContentType(std::string_view extension);

// A fresh random version 4 UUID, lower-case canonical text.
[[nodiscard]] std::string NewTraceID();

// A folder with the given path, empty lists and a fresh TraceID, kept in `memory`.
[[nodiscard]] folder NewFolder(std::string_view path, std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                               std::string_view droneUUID = {});
// Points every file of the tree at its folder: once the tree no longer grows or moves (adding a
// folder may move its siblings).
void LinkFolders(folder& top);
// The index into kAllowedExtensions of the extension of `name` (what follows its last dot, in any
// case); nullopt when it has none of them.
[[nodiscard]] std::optional<std::uint8_t> AllowedExtension(std::string_view name);

// Slash-separated path rules: repeated slashes collapse, "." elements go, ".." removes the element
// before it, no trailing slash; "" becomes ".". A backslash is an ordinary character.
[[nodiscard]] std::string CleanPath(std::string_view path);
// `path` relative to `top` (both as the scan builds them); `path` itself when it is not below `top`.
[[nodiscard]] std::string RelativePath(std::string_view top, std::string_view path);
// `directory` + "/" + `name`, cleaned.
[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);

// Files in the folder and in every folder below it.
[[nodiscard]] std::int64_t countFiles(const folder& top);

}  // namespace file
