#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// What a listed entry is by itself: a link (a symbolic link, or on Windows any reparse point,
// a junction too) is not followed.
enum class EntryKind { Regular, Directory, Link, BlockDevice, CharacterDevice, Pipe, Socket, Unknown };

// One listed entry; its name (UTF-8) lives in the listing's shared buffer.
struct ListedEntry {
    std::size_t offset;
    std::size_t length;
    EntryKind kind;
};

// A directory's entries, without "." and "..", in the system's order: every name in one buffer,
// so a folder of thousands of files costs a few allocations.
struct Listing {
    std::string names;
    std::vector<ListedEntry> entries;

    [[nodiscard]] std::string_view name(const ListedEntry& entry) const {
        return std::string_view(names).substr(entry.offset, entry.length);
    }
};

// The entries of the folder at `path` (UTF-8); the error's text is the system's cause alone.
[[nodiscard]] base::Result<Listing> ListDirectory(std::string_view path);

}  // namespace platform
