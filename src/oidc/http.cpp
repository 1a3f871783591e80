/*
 * Builds HTTP requests that carry the session's credentials, without sending them. The member
 * function validates method and URL first, so a bad call fails before a token is fetched, and then
 * adds the headers from the session getters. The free function does the same for the record that
 * Current() returns.
 */
#include <memory>

#include <curl/curl.h>

#include "oidc/oidc.hpp"

namespace oidc {
namespace {

// An HTTP method is a token (RFC 9110 section 5.6.2).
bool validMethod(std::string_view method) {
    if (method.empty()) return false;
    for (const char c : method) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

base::Result<void> validURL(const std::string& url) {
    // The smart pointer releases the curl handle on each of the returns below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) return base::Fail("net/http: out of memory");
    // With flags 0 curl adds no default scheme, so "host/path" is refused instead of being
    // completed.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return base::Fail("parse \"" + url + "\": invalid URL");
    }
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return base::Fail("parse \"" + url + "\": no scheme");
    // Copied first so that curl's buffer can be freed at once, before the return paths that
    // follow.
    const std::string text(scheme);
    curl_free(scheme);
    if (text != "http" && text != "https") return base::Fail("unsupported protocol scheme \"" + text + "\"");
    return base::Ok();
}

}  // namespace

base::Result<net::Request> OIDC::NewRequest(std::string method, std::string url, std::optional<std::string> body) {
    if (!validMethod(method)) return base::Fail("net/http: invalid method \"" + method + "\"");
    if (auto valid = validURL(url); !valid) return tl::unexpected(valid.error());
    net::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    // An absent body and an empty one give the same request.
    request.body = body ? std::move(*body) : std::string();
    // request.stop stays empty: no caller's cancellation reaches an authorised request.
    request.headers.push_back({"Content-Type", "application/json"});
    // GetAccessToken reports failure as "", which is not treated as an error here: the request is
    // still built.
    request.headers.push_back({"Authorization", "Bearer " + GetAccessToken()});
    if (auto organization = GetOrganizationUUID(); !organization.empty()) {
        request.headers.push_back({"Current-Organization", std::move(organization)});
    }
    return request;
}

base::Result<net::Request> NewRequest(std::string method, std::string url, std::optional<std::string> body) {
    const auto record = Current();
    if (!record) return base::Fail("oidc: no session record");
    return record->NewRequest(std::move(method), std::move(url), std::move(body));
}

}  // namespace oidc
