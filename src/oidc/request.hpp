#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/http.hpp"

namespace oidc {

// An authorised JSON request (not sent), never cancelled: "Content-Type: application/json",
// "Authorization: Bearer <accessToken>" (also with an empty token) and, when `organization` is not
// empty, "Current-Organization". An invalid method or URL is an error.
[[nodiscard]] base::Result<net::Request> AuthorisedRequest(std::string method, std::string url,
                                                           std::optional<std::string> body,
                                                           const std::string& accessToken, std::string organization);

}  // namespace oidc
