/*
 * Turns the URI of a page request into a status, headers and body: PathUnderOrigin reduces the URI
 * to a path, ResolveAsset finds content for it through the caller's lookup, and a failure of
 * either step ends in a plain-text 404.
 */
#include "shell/win32/page_response.hpp"

namespace shell::win32 {

std::optional<std::string> PathUnderOrigin(std::string_view uri, std::string_view origin) {
    if (!IsUnderOrigin(uri, origin) && !(uri.starts_with(origin) && uri.size() > origin.size() &&
                                         (uri[origin.size()] == '?' || uri[origin.size()] == '#'))) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::string("/");
    return std::string(rest);
}

PageResponse ServePageRequest(std::string_view uri, std::string_view origin, const EmbeddedLookup& lookup,
                              const std::string& securityPolicy) {
    const auto refused = [](const char* reason) {
        return PageResponse{404, "Not Found", "Content-Type: text/plain; charset=utf-8", reason};
    };
    const auto path = PathUnderOrigin(uri, origin);
    if (!path) return refused(kUnknownOrigin);
    const auto served = ResolveAsset(std::string(origin) + *path, *path, origin,
                                     [&lookup](std::string_view asset) { return lookup(asset); });
    if (!served) return refused(kPageNotFound);
    return {200, "OK",
            "Content-Type: " + std::string(served->contentType) + "\r\nContent-Security-Policy: " + securityPolicy,
            served->bytes};
}

}  // namespace shell::win32
