/*
 * Gives access to the session kept in fields_: login state, organization, access token and two ID
 * token claims. The getters that do more than read one field copy what they need inside WithLocked
 * and do the token lookup or JSON parsing after it. Failures are logged through the stored context
 * and returned as an empty string, the same result as not being signed in.
 */
#include <memory>

#include "oidc/oidc.hpp"
#include "oidc/refresh.hpp"

namespace oidc {
namespace {

// Reads one text claim. Absent and null give "", another type is an error.
base::Result<std::string> textClaim(const nlohmann::json& claims, const char* name) {
    // JSON that is valid but not an object counts as having no claims, not as an error.
    if (!claims.is_object()) return std::string();
    const auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
        return base::Fail(std::string("cannot unmarshal ") + it->type_name() + " into the string claim \"" + name + "\"");
    }
    return it->get<std::string>();
}

}  // namespace

bool OIDC::IsLoggedIn() const {
    // Stored claims alone decide this; the expiry of the token is not looked at.
    return fields_.WithLocked([](const Fields& fields) { return fields.IDTokenClaims.has_value(); });
}

void OIDC::SetOrganizationUUID(std::string uuid) {
    fields_.WithLocked([&](Fields& fields) { fields.OrganizationUUID = std::move(uuid); });
}

std::string OIDC::GetOrganizationUUID() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.OrganizationUUID; });
}

std::string OIDC::GetAccessToken() {
    std::optional<Token> stored;
    std::shared_ptr<oidc::TokenSource> source;
    shell::Context context;
    // Token and source are copied in one step so they belong together, and the shared_ptr keeps
    // the source alive if a new sign-in resets the field while GetToken runs.
    fields_.WithLocked([&](const Fields& fields) {
        stored = fields.OAuth2Token;
        source = fields.TokenSource;
        context = fields.ctx;
    });
    if (!stored) return {};
    // Without a refresh token the stored token is handed out as it is, whatever its expiry.
    if (!source) return stored->accessToken;
    auto token = source->GetToken();
    if (!token) {
        context.Error("Failed to get token: " + token.error().message);
        return {};
    }
    return token->accessToken;
}

Claims OIDC::claims(const char* getter) const {
    std::optional<std::string> raw;
    shell::Context context;
    fields_.WithLocked([&](const Fields& fields) {
        raw = fields.IDTokenClaims;
        context = fields.ctx;
    });
    if (!raw) return {};
    const auto json = nlohmann::json::parse(*raw, nullptr, false);
    if (json.is_discarded()) {
        context.Error("Failed to marshal IDTokenClaims: not valid JSON");
        return {};
    }
    Claims claims;
    // Only the claim asked for is read and filled in, so a "name" of the wrong type cannot make
    // GetEmail fail.
    const bool email = std::string_view(getter) == "email";
    auto value = textClaim(json, email ? "email" : "name");
    if (!value) {
        context.Error("Failed to unmarshal IDTokenClaims: " + value.error().message);
        return {};
    }
    (email ? claims.Email : claims.Name) = std::move(*value);
    return claims;
}

std::string OIDC::GetEmail() const { return claims("email").Email; }

std::string OIDC::GetName() const { return claims("name").Name; }

}  // namespace oidc
