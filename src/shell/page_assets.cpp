/*
 * Holds the rules for serving pages: which addresses and paths are accepted, which content type a
 * file gets, and which policy goes with it. ReadFolderAsset relies on a path that IsPlainPath has
 * accepted, so callers must check first. ContentSecurityPolicy passes each service through
 * OriginOf and keeps only distinct, non-empty origins.
 */
#include "shell/page_assets.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace shell {

bool IsUnderOrigin(std::string_view uri, std::string_view origin) {
    return uri == origin || (uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/');
}

bool IsPlainPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    std::size_t start = 1;
    // The bound includes the end of the path, so a trailing slash leaves an empty last segment and
    // is refused: /a/b passes, /a/ and / do not.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool IsIndexPath(std::string_view path) {
    return path.empty() || path == "/" || path.ends_with(kIndexPath);
}

std::string_view ContentType(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},    {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},     {".ttf", "font/ttf"},
        {".txt", "text/plain"},       {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    // The dot is part of each entry, so a.mjs does not match .js. Case matters: a.PNG gets the
    // fallback type.
    for (const auto& [extension, type] : kTypes) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

// Reduces a URL to its lower-case scheme and host, keeping a port: the scheme HTTPS with
// Host:8443/v1 gives https and host:8443. Anything but http and https gives an empty string, which
// the policy leaves out.
std::string OriginOf(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    std::string scheme(url.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") return {};
    const std::string_view rest = url.substr(schemeEnd + 3);
    std::string authority(rest.substr(0, rest.find_first_of("/?#")));
    // Credentials never belong in a policy, and a host with them or with spaces or quotes is no origin.
    if (authority.empty() || authority.find_first_of("@ \t'\";,") != std::string::npos) return {};
    std::transform(authority.begin(), authority.end(), authority.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme + "://" + authority;
}

std::string ContentSecurityPolicy(const std::vector<std::string>& services) {
    std::vector<std::string> origins;
    for (const auto& service : services) {
        auto origin = OriginOf(service);
        if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(std::move(origin));
        }
    }
    // Each origin brings its leading space, so the list can be appended directly to a directive.
    // Without services, connect-src becomes 'none' while img-src keeps its own sources.
    std::string connect;
    for (const auto& origin : origins) connect += " " + origin;
    return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:" + connect +
           "; font-src 'self' data:; connect-src" + (connect.empty() ? std::string(" 'none'") : connect) +
           "; frame-src 'none'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::optional<std::string> ReadFolderAsset(const std::filesystem::path& folder, std::string_view path) {
    assert(IsPlainPath(path));
    // The leading slash is removed because joining with an absolute path would replace the folder
    // instead of extending it.
    const std::filesystem::path file = folder / std::string(path.substr(1));
    std::error_code error;
    // A directory or a missing file gives no asset, and the error_code form keeps a failed lookup
    // from throwing.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return std::move(contents).str();
}

}  // namespace shell
