#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace file {

// The records of a scanned tree keep their text and lists in the memory resource of the folder they
// were added to (see tree in tree_memory.hpp), so a whole tree is released at once.

// One file to upload: a record of the scanned tree, which owns it for the whole hand-off.
struct file {
    std::pmr::string Path;       // the containing folder's path joined with the file's name
    std::pmr::string Extension;  // lower case, without the dot; one of kAllowedExtensions
    std::pmr::string DroneUUID;  // of the hand-off
    std::pmr::string TraceID;    // of the containing folder
};

// One folder of the scanned tree: one flight.
struct folder {
    std::pmr::string Path;
    std::pmr::vector<folder> Folders;  // in listing order
    std::pmr::vector<file> Files;      // accepted files directly inside, in listing order
    std::pmr::string TraceID;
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
[[nodiscard]] folder NewFolder(std::string_view path, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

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
