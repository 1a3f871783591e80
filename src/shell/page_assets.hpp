#pragma once

// What the app:// scheme handler answers for a request, without a window: which asset of the
// pages' tree it serves, with which content type, or why it refuses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace shell {

inline constexpr std::string_view kIndexPath = "/index.html";

// The error texts of a refusal, as the scheme handler reports them to WebKit.
inline constexpr const char* kUnknownOrigin = "unknown origin";
inline constexpr const char* kPageNotFound = "page not found";

// `origin` itself or any URI under it; "app://zovarez.evil/" is not under "app://zovarez".
[[nodiscard]] bool IsUnderOrigin(std::string_view uri, std::string_view origin);

// Starts with "/" and has no empty, "." or ".." segment, so it stays inside the tree.
[[nodiscard]] bool IsPlainPath(std::string_view path);

// "", "/" and every path ending in "/index.html" mean the index page.
[[nodiscard]] bool IsIndexPath(std::string_view path);

// By extension (case as written); unknown ones are "application/octet-stream".
[[nodiscard]] std::string_view ContentType(std::string_view path);

// "scheme://host[:port]" of an absolute http(s) URL, lower-cased as browsers compare it; "" otherwise.
[[nodiscard]] std::string OriginOf(std::string_view url);

// The Content-Security-Policy of every page the app origin serves. Scripts only from the pages
// themselves; styles from them and inline (the pages' CSS-in-JS inserts <style> elements at run time);
// requests only to `services` (URLs; their http(s) origins are taken); no frame, form, base or plugin.
[[nodiscard]] std::string ContentSecurityPolicy(const std::vector<std::string>& services);

// The contents of `path` (plain) under `folder`, if it is a regular file there.
[[nodiscard]] std::optional<std::string> ReadFolderAsset(const std::filesystem::path& folder, std::string_view path);

template <typename Bytes>
struct ServedAsset {
    std::string path;  // the asset served: the one asked for, or the index page
    std::string_view contentType;
    Bytes bytes;
};

// Resolves a request for `uri` with path `path` (as WebKit splits it: no query, no fragment).
// `lookup(path)` returns std::optional<Bytes> and is only ever asked for plain paths. A path that
// is the index, is not plain or is missing gets the index page, so every client-side route
// reloads; refused are foreign URIs (kUnknownOrigin) and a tree without an index (kPageNotFound).
template <typename Lookup>
[[nodiscard]] auto ResolveAsset(std::string_view uri, std::string_view path, std::string_view origin, Lookup&& lookup)
    -> base::Result<ServedAsset<typename std::invoke_result_t<Lookup&, std::string_view>::value_type>> {
    using Bytes = typename std::invoke_result_t<Lookup&, std::string_view>::value_type;
    if (!IsUnderOrigin(uri, origin)) return base::Fail(kUnknownOrigin);
    if (!IsIndexPath(path) && IsPlainPath(path)) {
        if (auto bytes = lookup(path)) {
            return ServedAsset<Bytes>{std::string(path), ContentType(path), std::move(*bytes)};
        }
    }
    if (auto bytes = lookup(kIndexPath)) {
        return ServedAsset<Bytes>{std::string(kIndexPath), ContentType(kIndexPath), std::move(*bytes)};
    }
    return base::Fail(kPageNotFound);
}

}  // namespace shell
