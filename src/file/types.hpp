#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace file {

// One file to upload: a record of the scanned tree, which owns it for the whole hand-off.
struct file {
    std::string Path;       // the containing folder's path joined with the file's name
    std::string Extension;  // lower case, without the dot; one of kAllowedExtensions
    std::string DroneUUID;  // of the hand-off
    std::string TraceID;    // of the containing folder
};

// One folder of the scanned tree: one flight.
struct folder {
    std::string Path;
    std::vector<folder> Folders;  // in listing order
    std::vector<file> Files;      // accepted files directly inside, in listing order
    std::string TraceID;
};

inline constexpr std::array<std::string_view, 6> kAllowedExtensions = {"png", "jpg", "jpeg", "gif", "tif", "tiff"};

// The MIME type sent for an extension (lower case, no dot); "" for one outside the table.
[[nodiscard]] std::string ContentType(std::string_view extension);

// A fresh random version 4 UUID, lower-case canonical text.
[[nodiscard]] std::string NewTraceID();

// A folder with the given path, empty lists and a fresh TraceID.
[[nodiscard]] folder NewFolder(std::string path);

// Slash-separated path rules: repeated slashes collapse, "." elements go, ".." removes the element
// before it, no trailing slash; "" becomes ".". A backslash is an ordinary character.
[[nodiscard]] std::string CleanPath(std::string_view path);
// `directory` + "/" + `name`, cleaned.
[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);

// Files in the folder and in every folder below it.
[[nodiscard]] std::int64_t countFiles(const folder& top);

}  // namespace file
