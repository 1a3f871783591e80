#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "net/http.hpp"

namespace oidc {

using TimePoint = std::chrono::system_clock::time_point;
// The present moment; tests replace it.
using Clock = std::function<TimePoint()>;
// Sends one HTTP request; net::Perform unless a test replaces it.
using Transport = std::function<base::Result<net::Response>(const net::Request&)>;

// An OAuth 2.0 token as the token endpoint issued it.
struct Token {
    std::string accessToken;
    std::string tokenType;
    std::string refreshToken;
    std::optional<TimePoint> expiry;  // none: the token never expires
    nlohmann::json raw = nlohmann::json::object();  // every field of the reply, "id_token" among them

    // Non-empty access token that has not expired (expiry minus 10 s not yet passed).
    [[nodiscard]] bool Valid(TimePoint now) const;
};

// Why a renewal gave no token.
enum class RenewalFailure {
    Refused,      // the token endpoint refused the grant (400/401, an "error" reply): the sign-in is over
    Unavailable,  // no connection, a time-out, a 5xx or an unreadable reply: worth asking again later
    Deferred,     // nothing was asked: an earlier failure's back-off or refusal still holds
};

struct RenewalError {
    RenewalFailure kind = RenewalFailure::Unavailable;
    std::string message;
};

using RenewalResult = tl::expected<Token, RenewalError>;

// The two ID-token claims the program reads.
struct Claims {
    std::string Email;  // "email"
    std::string Name;   // "name"
};

// The provider's endpoints as discovery reports them.
struct Endpoint {
    std::string authURL;
    std::string tokenURL;
    std::string deviceAuthURL;  // kept, not used
    std::string revocationURL;  // RFC 7009; "" when the provider lists none
    std::string endSessionURL;  // RP-initiated logout; "" when the provider lists none
};

// OAuth 2.0 client configuration.
struct Config {
    std::string clientID;
    std::string clientSecret;
    std::string redirectURL;
    Endpoint endpoint;
    std::vector<std::string> scopes;
};

}  // namespace oidc
