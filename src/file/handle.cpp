#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file/file_handler.hpp"

namespace file {
namespace {

// Clears `handling` on every way out of a hand-off, as its last step.
class HandlingGuard {
public:
    explicit HandlingGuard(std::atomic<bool>& handling) : handling_(handling) {}
    HandlingGuard(const HandlingGuard&) = delete;
    HandlingGuard& operator=(const HandlingGuard&) = delete;
    ~HandlingGuard() { handling_.store(false); }

private:
    std::atomic<bool>& handling_;
};

struct Entry {
    std::string name;
    std::filesystem::file_type type;
};

base::Result<std::vector<Entry>> listDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(fs::path(path), error);
    std::vector<Entry> entries;
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        // The entry's own type: a link is not followed.
        const auto status = it->symlink_status(error);
        if (error) break;
        entries.push_back({it->path().filename().string(), status.type()});
    }
    if (error) return base::Fail("open " + path + ": " + error.message());
    // Byte-wise order of the names (char_traits<char> compares as unsigned char).
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

base::Result<void> FileHandler::handlePath(const std::string& path, const std::string& droneUUID) {
    handling.store(false);
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
    handling.store(true);
    HandlingGuard guard(handling);

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return base::Fail("stat " + path + ": " + std::strerror(errno));

    folder top = NewFolder(path);
    if (S_ISDIR(info.st_mode)) {
        if (auto scanned = handleDir(path, top, droneUUID); !scanned) return scanned;
        return uploadTree(top);
    }
    if (!S_ISREG(info.st_mode)) return base::Fail("unsupported file type: " + path);
    return base::Fail("cannot handle file: " + path);
}

base::Result<void> FileHandler::handleDir(const std::string& path, folder& into, const std::string& droneUUID) {
    auto entries = listDirectory(path);
    if (!entries) return tl::unexpected(entries.error());
    for (const auto& entry : *entries) {
        const std::string joined = JoinPath(path, entry.name);
        if (entry.type == std::filesystem::file_type::directory) {
            folder& child = into.Folders.emplace_back(NewFolder(joined));
            if (auto scanned = handleDir(joined, child, droneUUID); !scanned) return scanned;
        } else if (entry.type != std::filesystem::file_type::regular) {
            return base::Fail("unsupported file type: " + joined);
        } else {
            (void)handleFile(joined, into, droneUUID);
        }
    }
    return base::Ok();
}

base::Result<void> FileHandler::handleFile(const std::string& path, folder& into, const std::string& droneUUID) {
    // The extension is what follows the last dot of the last path element.
    const auto separator = path.find_last_of("/.");
    if (separator == std::string::npos || path[separator] != '.') return base::Ok();
    std::string extension = path.substr(separator + 1);
    // ASCII only, whatever the process's locale.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), extension) == kAllowedExtensions.end()) {
        return base::Ok();
    }
    into.Files.push_back(file{path, std::move(extension), droneUUID, into.TraceID});
    return base::Ok();
}

}  // namespace file
