/*
 * Builds the records of a scanned tree and holds the path, extension and identifier rules they
 * rest on. NewFolder cleans a folder's path once into a prefix; AddFile then stores just a name,
 * and a file's path, flight and drone are read back through its folder pointer. Moving a folder
 * leaves that pointer stale, so LinkFolders has to run after the last move and before files are
 * read. Prefixes, joined paths and relative paths all go through CleanPath, so they agree on one
 * spelling.
 */
#include "file/types.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "base/ascii.hpp"
#include "platform/path_text.hpp"
#include "platform/random_bytes.hpp"

namespace file {

std::string ContentType(std::string_view extension) {
    // Fixed at build time and read-only: safe to read from every worker without a lock.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTable = {{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
    }};
    // Compared exactly, so the extension must already be lower case. An entry added to
    // kAllowedExtensions needs a row here too, or its files are sent with an empty type.
    for (const auto& [key, type] : kTable) {
        if (key == extension) return std::string(type);
    }
    return {};
}

std::string_view SkipKindName(SkipKind kind) {
    switch (kind) {
        case SkipKind::Empty: return "empty";
        case SkipKind::Unsupported: return "unsupported";
        case SkipKind::Unreadable: return "unreadable";
        case SkipKind::LeftOut: return "left-out";
    }
    // Reached only by a value outside the enumerators.
    return "unsupported";
}

std::string NewTraceID() {
    std::array<unsigned char, 16> bytes{};
    if (!platform::RandomBytes(bytes)) {
        // No system source: fall back on the C++ one rather than leave the flight without an identifier.
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    // The fixed bits replace random ones: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes
    // 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes group the 32 digits as 8-4-4-4-12, which makes the 36
        // characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

folder NewFolder(std::string_view path, std::pmr::memory_resource* memory, std::string_view droneUUID) {
    // Cleaned once here: each file's path is its folder's cleaned path joined with its name.
    std::string prefix = CleanPath(path);
    // Files directly in "." get their bare name, "a.png" rather than "./a.png", just as CleanPath
    // would spell it.
    if (prefix == ".") prefix.clear();
    else if (!prefix.ends_with('/')) prefix.push_back('/');  // a root ("/", "C:/") ends with one
    // The values follow the member order of folder. Each member is given the memory explicitly;
    // one left out would use the default resource and live outside the tree.
    return folder{std::pmr::string(path, memory), std::pmr::string(prefix, memory), std::pmr::vector<folder>(memory),
                  std::pmr::vector<file>(memory), std::pmr::string(NewTraceID(), memory),
                  std::pmr::string(droneUUID, memory)};
}

// The name is copied into the folder's own memory, so the caller's text may go afterwards. The
// returned reference holds only until the next file is added, since Files may then move its
// records; the name's text stays where it is.
file& folder::AddFile(std::string_view name, std::uint8_t extensionIndex) {
    std::pmr::memory_resource* memory = Files.get_allocator().resource();
    char* text = static_cast<char*>(memory->allocate(name.size(), 1));
    std::copy(name.begin(), name.end(), text);
    file& added = Files.emplace_back();
    added.Folder = this;
    added.Name = std::string_view(text, name.size());
    added.ExtensionIndex = extensionIndex;
    return added;
}

// Folder pointers are set from the folders' present addresses, so moving a folder afterwards calls
// for another run.
void LinkFolders(folder& top) {
    for (auto& child : top.Folders) LinkFolders(child);
    for (auto& item : top.Files) item.Folder = &top;
}

std::optional<std::uint8_t> AllowedExtension(std::string_view name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // "IMG.1.JPG" gives "jpg", index 1. A name ending in a dot gives "", which matches nothing.
    const std::string extension = base::ToLowerASCII(name.substr(dot + 1));
    for (std::size_t i = 0; i < kAllowedExtensions.size(); ++i) {
        if (kAllowedExtensions[i] == extension) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::string file::Path() const {
    std::string path;
    path.reserve(Folder->FilePrefix.size() + Name.size());
    path.append(Folder->FilePrefix);
    path.append(Name);
    return path;
}

// at() throws for an index outside the table instead of reading past it.
std::string_view file::Extension() const { return kAllowedExtensions.at(ExtensionIndex); }
std::string_view file::DroneUUID() const { return Folder->DroneUUID; }
std::string_view file::TraceID() const { return Folder->TraceID; }


std::string CleanPath(std::string_view text) {
    if (text.empty()) return ".";
    // A root ("/", and on Windows "C:/" or "//server/share/") stays as it is.
    const std::string portable = platform::PortableSeparators(text);
    const std::size_t rootLength = platform::RootLength(portable);
    const std::string_view root = std::string_view(portable).substr(0, rootLength);
    // "C:" alone is a drive's current folder, not a root: what follows stays relative to it.
    const bool rooted = !root.empty() && (root.back() == '/' || root.starts_with("//"));
    const std::string_view path = std::string_view(portable).substr(rootLength);
    // These are views into portable, which has to outlive them.
    std::vector<std::string_view> elements;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == ".") {
            // dropped
        } else if (element == "..") {
            // Relative "a/../../b" drops a, keeps the second ".." and gives "../b"; rooted
            // "/a/../../b" gives "/b". A kept ".." is never removed by a later one.
            if (!elements.empty() && elements.back() != "..") elements.pop_back();
            else if (!rooted) elements.push_back(element);  // ".." above the root is the root
        } else {
            elements.push_back(element);
        }
        start = end + 1;
    }
    std::string cleaned(root);
    if (rooted && cleaned.back() != '/') cleaned.push_back('/');  // "//server/share" -> "//server/share/"
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) cleaned.push_back('/');
        cleaned.append(elements[i]);
    }
    return cleaned.empty() ? "." : cleaned;
}

std::string RelativePath(std::string_view top, std::string_view path) {
    std::string prefix = CleanPath(top);
    if (prefix == ".") return std::string(path);
    if (!prefix.ends_with('/')) prefix.push_back('/');
    // The slash in the prefix keeps siblings apart: for top "a/b", "a/b/c.png" becomes "c.png"
    // while "a/bc/d.png" is returned whole. The path itself is not cleaned here, so it has to come
    // in cleaned.
    if (path.size() > prefix.size() && path.starts_with(prefix)) return std::string(path.substr(prefix.size()));
    return std::string(path);
}

// The current folder has to be passed as ".": an empty directory would put the slash first and
// root the result.
std::string JoinPath(std::string_view directory, std::string_view name) {
    std::string joined(directory);
    joined.push_back('/');
    joined.append(name);
    return CleanPath(joined);
}

std::int64_t countFiles(const folder& top) {
    auto count = static_cast<std::int64_t>(top.Files.size());
    for (const auto& child : top.Folders) count += countFiles(child);
    return count;
}

}  // namespace file
