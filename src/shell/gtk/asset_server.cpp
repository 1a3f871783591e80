/*
 * Answers WebKit's requests for page files from GLib resources or from a folder. ServeAsset hands
 * LookupAsset to ResolveAsset as the way to fetch a path's bytes, then finishes the request once:
 * with a not-found error, or with a 200 response that carries the security policy.
 */
#include "shell/gtk/asset_server.hpp"

#include <optional>
#include <string>

#include "shell/gtk/gobject.hpp"
#include "shell/page_assets.hpp"

namespace shell::gtk {
namespace {

std::optional<Ref<GBytes>> LookupAsset(const Assets& assets, std::string_view path) {
    if (assets.kind == Assets::Kind::Resource) {
        // Joined without adding a separator, so the '/' must come from one of the two parts.
        const std::string resource = assets.location + std::string(path);
        auto bytes =
            Ref<GBytes>::Adopt(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!bytes) return std::nullopt;
        return bytes;
    }
    const auto data = ReadFolderAsset(assets.location, path);
    if (!data) return std::nullopt;
    // g_bytes_new copies the data, so the result outlives the local buffer.
    return Ref<GBytes>::Adopt(g_bytes_new(data->data(), data->size()));
}

}  // namespace

void ServeAsset(WebKitURISchemeRequest* request, const Assets& assets, const std::string& securityPolicy) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto lookup = [&assets](std::string_view asset) { return LookupAsset(assets, asset); };
    const auto served =
        ResolveAsset(webkit_uri_scheme_request_get_uri(request), path != nullptr ? path : "/", kPageOrigin, lookup);
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GBytes* bytes = served->bytes.get();
    // The stream keeps its own reference to the bytes, so WebKit can read it after served is gone.
    const auto stream = Ref<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes));
    const auto response = Ref<WebKitURISchemeResponse>::Adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    // Copied into a string to get the zero-terminated text the C call needs.
    const std::string type(served->contentType);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Held as a plain pointer, not in an owning wrapper, because the response becomes its owner
    // below.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", securityPolicy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell::gtk
