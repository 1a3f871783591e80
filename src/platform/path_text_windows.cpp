/*
 * Converts between UTF-8 text and Windows paths and measures the root prefix of a path. RootLength
 * looks only for '/', so text with '\' must go through PortableSeparators first.
 */
#include "platform/path_text.hpp"

#include <algorithm>

namespace platform {

std::filesystem::path ToPath(std::string_view utf8) {
    // The char8_t string tells the path constructor that the bytes are UTF-8; plain char text
    // would be read in the ANSI code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string PortableSeparators(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::size_t RootLength(std::string_view path) {
    // Long-path and device forms: "//?/C:/..." and "//?/UNC/server/share/...".
    if (path.starts_with("//?/") || path.starts_with("//./")) {
        const std::string_view rest = path.substr(4);
        if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':') {
            return 4 + (rest.size() >= 3 && rest[2] == '/' ? 3 : 2);
        }
        if (rest.starts_with("UNC/")) {
            // The part after "UNC/" is measured by the plain share rule below: "//?/UNC/s/d/x"
            // recurses on "//s/d/x", which gives 6, and 4 + 2 + 6 = 12 covers "//?/UNC/s/d/".
            const std::size_t share = RootLength("//" + std::string(rest.substr(4)));
            return share == 0 ? 0 : 4 + 2 + share;
        }
        return 4;
    }
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
        // "C:/x" gives 3, but "C:x" gives 2: it is relative to the drive's current folder.
        return path.size() >= 3 && path[2] == '/' ? 3 : 2;
    }
    if (path.starts_with("//") && path.size() > 2 && path[2] != '/') {
        // "//server/share/": the server and the share are both part of the root.
        const std::size_t serverEnd = path.find('/', 2);
        // A server without a share is no root: "//server" and "//server/" both give 0.
        if (serverEnd == std::string_view::npos || serverEnd + 1 >= path.size()) return 0;
        const std::size_t shareEnd = path.find('/', serverEnd + 1);
        return shareEnd == std::string_view::npos ? path.size() : shareEnd + 1;
    }
    return !path.empty() && path.front() == '/' ? 1 : 0;
}

}  // namespace platform
