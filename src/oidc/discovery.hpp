#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "oidc/jwt.hpp"
#include "oidc/types.hpp"

namespace oidc {

// What the program takes from the provider's discovery document.
struct ProviderMetadata {
    std::string issuer;
    Endpoint endpoint;
    std::string jwksURI;
    std::vector<jwt::Algorithm> algorithms;  // supported ones only, in the provider's order
};

// OpenID Connect Discovery: GET <issuer without trailing "/">/.well-known/openid-configuration,
// status 200, a JSON object whose "issuer" equals `issuer` byte for byte.
[[nodiscard]] base::Result<ProviderMetadata> Discover(const std::string& issuer, const Transport& transport,
                                                      std::stop_token stop);

}  // namespace oidc
