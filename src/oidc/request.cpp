/*
 * Builds a JSON request with a bearer token and leaves the sending to the caller. Method and URL
 * are checked before anything is moved, so the error text can still quote the method.
 */
#include "oidc/request.hpp"

namespace oidc {

base::Result<net::Request> AuthorisedRequest(std::string method, std::string url, std::optional<std::string> body,
                                             const std::string& accessToken, std::string organization) {
    if (!net::ValidMethod(method)) return base::Fail("net/http: invalid method \"" + method + "\"");
    if (auto valid = net::ValidateURL(url); !valid) return tl::unexpected(valid.error());
    net::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    // A missing body and an empty one give the same request, with an empty string as its body.
    request.body = body ? std::move(*body) : std::string();
    // request.stop stays empty: no caller's cancellation reaches an authorised request.
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Authorization", "Bearer " + accessToken});
    if (!organization.empty()) request.headers.push_back({"Current-Organization", std::move(organization)});
    return request;
}

}  // namespace oidc
