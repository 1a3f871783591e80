/*
 * Fetches the provider's discovery document through the given transport and turns it into
 * ProviderMetadata. The checks run from the outside in: transport result, status, JSON shape,
 * issuer, then endpoints and algorithms, and the first failure ends the call with an error. String
 * members that matter for sign-in go through text(), while the sign-out endpoints and the
 * algorithm list are read directly because they follow other rules. No state is kept between
 * calls.
 */
#include "oidc/discovery.hpp"

namespace oidc {
namespace {

constexpr std::size_t kMaxDocumentBytes = 1u << 20;

// An optional member that is absent or null gives "", but one of another type is an error even
// when it is optional.
base::Result<std::string> text(const nlohmann::json& document, const char* name, bool required) {
    const auto it = document.find(name);
    if (it == document.end() || it->is_null()) {
        if (required) return base::Fail(std::string("oidc: discovery document has no \"") + name + "\"");
        return std::string();
    }
    if (!it->is_string()) return base::Fail(std::string("oidc: discovery document: \"") + name + "\" is not a string");
    if (required && it->get_ref<const std::string&>().empty()) {
        return base::Fail(std::string("oidc: discovery document: \"") + name + "\" is empty");
    }
    return it->get<std::string>();
}

}  // namespace

base::Result<ProviderMetadata> Discover(const std::string& issuer, const Transport& transport, std::stop_token stop) {
    // All trailing slashes go, so an issuer ending in "/a//" leads to
    // "/a/.well-known/openid-configuration".
    std::string base = issuer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    net::Request request;
    request.url = base + "/.well-known/openid-configuration";
    request.maxResponseBytes = kMaxDocumentBytes;
    request.stop = std::move(stop);
    auto response = transport(request);
    if (!response) return base::Fail("oidc: discovery failed: " + response.error().message);
    if (response->status != 200) {
        return base::Fail("oidc: discovery failed: unexpected status code: " + std::to_string(response->status));
    }
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an
    // object, so the next test catches both cases.
    const auto document = nlohmann::json::parse(response->body, nullptr, false);
    if (!document.is_object()) return base::Fail("oidc: failed to decode provider discovery object: not a JSON object");

    auto reported = text(document, "issuer", true);
    if (!reported) return tl::unexpected(reported.error());
    // Compared with the argument as given, not with the trimmed base: a configured issuer that
    // ends in "/" needs the same slash in the document.
    if (*reported != issuer) {
        return base::Fail("oidc: issuer did not match the issuer returned by provider, expected \"" + issuer + "\" got \"" +
                          *reported + "\"");
    }
    ProviderMetadata metadata;
    metadata.issuer = std::move(*reported);
    auto authURL = text(document, "authorization_endpoint", true);
    auto tokenURL = text(document, "token_endpoint", true);
    auto deviceURL = text(document, "device_authorization_endpoint", false);
    auto jwksURI = text(document, "jwks_uri", true);
    // Every result is tested before the first one is dereferenced below. The optional device URL
    // is included because a wrong type makes it fail too.
    for (const auto* result : {&authURL, &tokenURL, &deviceURL, &jwksURI}) {
        if (!*result) return tl::unexpected(result->error());
    }
    metadata.endpoint = {std::move(*authURL), std::move(*tokenURL), std::move(*deviceURL), {}, {}};
    // Optional, and only used at sign-out: an odd value means no revocation (or no provider sign-out)
    // rather than no sign-in.
    if (const auto it = document.find("revocation_endpoint"); it != document.end() && it->is_string()) {
        metadata.endpoint.revocationURL = it->get<std::string>();
    }
    if (const auto it = document.find("end_session_endpoint"); it != document.end() && it->is_string()) {
        metadata.endpoint.endSessionURL = it->get<std::string>();
    }
    metadata.jwksURI = std::move(*jwksURI);

    if (const auto it = document.find("id_token_signing_alg_values_supported"); it != document.end() && !it->is_null()) {
        if (!it->is_array()) {
            return base::Fail("oidc: discovery document: \"id_token_signing_alg_values_supported\" is not an array");
        }
        for (const auto& value : *it) {
            if (!value.is_string()) {
                return base::Fail("oidc: discovery document: \"id_token_signing_alg_values_supported\" holds a non-string");
            }
            // Names that ParseAlgorithm does not know are skipped, so the list can end up empty
            // although the provider sent one.
            if (const auto algorithm = jwt::ParseAlgorithm(value.get_ref<const std::string&>())) {
                metadata.algorithms.push_back(*algorithm);
            }
        }
    }
    return metadata;
}

}  // namespace oidc
