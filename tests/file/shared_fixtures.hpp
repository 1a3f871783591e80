#pragma once

// What several of the file module's tests need alike. The files of one test executable may be
// compiled as one (unity builds), so such a helper is defined here once, not in each file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file/file_handler.hpp"
#include "scanned.hpp"

namespace testing_support {

// The drone every hand-off in these tests names.
inline constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";

// A scan of `path` for kDrone.
inline Scanned Scan(const std::string& path, std::vector<file::SkippedEntry>* skipped = nullptr) {
    return Scanned(path, kDrone, skipped);
}

// FNV-1a: a fingerprint to compare what arrived with what was sent.
inline std::uint64_t Checksum(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Every file below `f`, depth first: its path and its extension.
inline std::vector<std::pair<std::string, std::string>> PathsAndExtensions(const file::folder& f) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& child : f.Folders) {
        auto below = PathsAndExtensions(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    for (const auto& item : f.Files) all.emplace_back(item.Path(), item.Extension());
    return all;
}

}  // namespace testing_support
