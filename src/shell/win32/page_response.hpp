#pragma once

// What the web view's resource handler answers for a request to the pages' http origin, without
// the web view: status, headers and body, from the embedded tree.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_assets.hpp"

namespace shell::win32 {

struct PageResponse {
    int status = 200;
    std::string reason;   // "OK", "Not Found"
    std::string headers;  // "Name: value" lines joined by CR LF, as the web view takes them
    std::string body;
};

// The path of `uri` under `origin` ("/" for the origin itself), without query or fragment; none for
// a URI elsewhere.
[[nodiscard]] std::optional<std::string> PathUnderOrigin(std::string_view uri, std::string_view origin);

using EmbeddedLookup = std::function<std::optional<std::string>(std::string_view path)>;

// Every page gets `securityPolicy` as its Content-Security-Policy. Client-side routes, missing files
// and paths that would leave the tree get the index page (as on Linux); a tree without an index and
// URIs outside `origin` get 404 with the refusal's text.
[[nodiscard]] PageResponse ServePageRequest(std::string_view uri, std::string_view origin, const EmbeddedLookup& lookup,
                                            const std::string& securityPolicy);

}  // namespace shell::win32
