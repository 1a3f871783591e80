/*
 * Talks to the provider's token and revocation endpoints through the given transport and turns
 * replies into tokens or errors. A code exchange or a renewal passes through retrieve, which
 * chooses how the client authenticates, then attempt, which builds the request, sends it and has
 * the reply parsed. The style cache is the state that changes between calls: a style that worked
 * for a token URL is used for later requests to it, and revocation follows it too.
 */
#include "oidc/token_client.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace oidc {
namespace {

// 1 MiB, set as the reply limit on token and revocation requests alike.
constexpr std::size_t kMaxReplyBytes = 1u << 20;
// Bounds "expires_in" so that adding it to the clock cannot overflow.
constexpr double kMaxExpiresIn = 1e9;

// A missing field and one that is not a string both give "", so a caller that must tell them apart
// checks the type itself.
std::string textField(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The provider's error code and description; never the rest of the body.
std::string providerError(const nlohmann::json& object) {
    // The quote right after "oauth2: " matters: attempt looks for that prefix to recognise an
    // error the provider reported, and the other messages of ParseTokenResponse do not have it.
    std::string text = "oauth2: \"" + textField(object, "error") + "\"";
    if (const auto description = textField(object, "error_description"); !description.empty()) {
        text += " \"" + description + "\"";
    }
    return text;
}

}  // namespace

// Treats a token as expired ten seconds early, so that it does not run out on its way to a server.
// With an expiry of 12:00:00 it is valid up to and including 11:59:50. A token without an expiry
// stays valid.
bool Token::Valid(TimePoint now) const {
    if (accessToken.empty()) return false;
    return !expiry || !(*expiry - std::chrono::seconds(10) < now);
}

AuthStyle AuthStyleCache::Get(const std::string& tokenURL) const {
    std::lock_guard lock(mutex_);
    const auto it = styles_.find(tokenURL);
    return it == styles_.end() ? AuthStyle::Unknown : it->second;
}

void AuthStyleCache::Set(const std::string& tokenURL, AuthStyle style) {
    std::lock_guard lock(mutex_);
    styles_[tokenURL] = style;
}

// Checks the status before the contents, so a failed status never yields a token even if the body
// holds one. JSON and form bodies end up in the same object, and the checks after that serve both.
base::Result<Token> ParseTokenResponse(const net::Response& response, TimePoint now) {
    const std::string contentType = response.HeaderValue("Content-Type").value_or("");
    const bool form = contentType.starts_with("application/x-www-form-urlencoded") || contentType.starts_with("text/plain");
    nlohmann::json object;
    if (form) {
        object = nlohmann::json::object();
        for (auto& [key, value] : DecodeForm(response.body)) {
            // When a key is repeated, the first value yielded is kept.
            if (!object.contains(key)) object[key] = std::move(value);
        }
    } else {
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so fails the same test as an array or a bare number.
        object = nlohmann::json::parse(response.body, nullptr, false);
    }
    const bool success = response.status >= 200 && response.status < 300;
    if (!success) {
        if (object.is_object() && object.contains("error")) return base::Fail(providerError(object));
        return base::Fail("oauth2: cannot fetch token: unexpected status code: " + std::to_string(response.status));
    }
    if (!object.is_object()) return base::Fail("oauth2: cannot parse token reply: not a JSON object");
    // A null or empty "error" counts as none. Any other value fails the reply, even one that is
    // not text, whose code then shows as "".
    if (const auto error = object.find("error"); error != object.end() && !error->is_null() &&
                                                 !(error->is_string() && error->get_ref<const std::string&>().empty())) {
        return base::Fail(providerError(object));
    }
    // "id_token" is the sign-in's to judge: a reply whose ID token is not text has none.
    for (const char* name : {"access_token", "token_type", "refresh_token"}) {
        // A null passes here and is read as an empty string below.
        if (const auto it = object.find(name); it != object.end() && !it->is_string() && !it->is_null()) {
            return base::Fail(std::string("oauth2: cannot parse token reply: \"") + name + "\" is not a string");
        }
    }
    Token token;
    token.accessToken = textField(object, "access_token");
    token.tokenType = textField(object, "token_type");
    token.refreshToken = textField(object, "refresh_token");
    if (const auto it = object.find("expires_in"); it != object.end() && !it->is_null()) {
        double seconds = 0;
        // Form bodies carry text only, and a JSON reply may quote the number, so both 3600 and
        // "3600" are accepted.
        if (it->is_number()) {
            seconds = it->get<double>();
        } else if (it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            char* end = nullptr;
            seconds = std::strtod(text.c_str(), &end);
            // The whole text must be the number: "3600s" stops strtod early and fails. Empty text
            // needs its own test, because there the end equals the start.
            if (text.empty() || end != text.c_str() + text.size()) {
                return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
            }
        } else {
            return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
        }
        // strtod also accepts "inf" and "nan", which clamping and the integer conversion could not
        // handle properly.
        if (!std::isfinite(seconds)) return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
        seconds = std::clamp(seconds, -kMaxExpiresIn, kMaxExpiresIn);
        const auto whole = static_cast<long long>(seconds);
        // The fraction is dropped, so 3599.9 gives 3599 seconds. Zero, and anything that truncates
        // to it such as 0.9, sets no expiry; a negative value sets one in the past, so the token
        // is due at once.
        if (whole != 0) token.expiry = now + std::chrono::seconds(whole);
    }
    // Moved only after the last lookup in the object; the raw reply keeps fields without a member
    // here, such as "id_token".
    token.raw = std::move(object);
    if (token.accessToken.empty()) return base::Fail("oauth2: server response missing access_token");
    return token;
}

TokenClient::TokenClient(Config config, Transport transport, Clock clock, std::shared_ptr<AuthStyleCache> styles)
    : config_(std::move(config)), transport_(std::move(transport)), clock_(std::move(clock)), styles_(std::move(styles)) {}

base::Result<Token> TokenClient::Exchange(const std::string& code, const std::string& codeVerifier,
                                          std::stop_token stop) const {
    FormFields fields{{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", config_.redirectURL}};
    if (!codeVerifier.empty()) fields.emplace_back("code_verifier", codeVerifier);
    auto token = retrieve(fields, std::move(stop));
    // Exchange reports the message alone; the refused or unavailable kind is of use to renewals.
    if (!token) return base::Fail(std::move(token.error().message));
    return std::move(*token);
}

RenewalResult TokenClient::Refresh(const std::string& refreshToken, std::stop_token stop) const {
    return retrieve({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, std::move(stop));
}

RenewalResult TokenClient::retrieve(const FormFields& fields, std::stop_token stop) const {
    const AuthStyle known = styles_->Get(config_.endpoint.tokenURL);
    // A remembered style gets one attempt and no fallback, so its failure goes straight to the
    // caller.
    if (known != AuthStyle::Unknown) return attempt(fields, known, stop);
    // Basic first; on any failure once more with the credentials in the form, and keep what worked.
    auto token = attempt(fields, AuthStyle::InHeader, stop);
    if (token) {
        styles_->Set(config_.endpoint.tokenURL, AuthStyle::InHeader);
        return token;
    }
    // If this attempt fails too, its error is the one returned and nothing is remembered, so the
    // next call starts with Basic again.
    token = attempt(fields, AuthStyle::InParams, stop);
    if (token) styles_->Set(config_.endpoint.tokenURL, AuthStyle::InParams);
    return token;
}

// Takes the fields by value, so credentials added for the form style never reach the caller's
// list, which retrieve may use for a second attempt.
net::Request TokenClient::authenticated(const std::string& url, FormFields fields, AuthStyle style,
                                        std::stop_token stop) const {
    net::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.headers.push_back({"Accept", "application/json"});
    if (style == AuthStyle::InHeader) {
        // Id and secret are each escaped before they are joined, as RFC 6749 section 2.3.1 asks
        // for Basic credentials.
        const std::string credentials = QueryEscape(config_.clientID) + ":" + QueryEscape(config_.clientSecret);
        request.headers.push_back({"Authorization", "Basic " + Base64Encode(credentials)});
    } else {
        fields.emplace_back("client_id", config_.clientID);
        fields.emplace_back("client_secret", config_.clientSecret);
    }
    request.body = EncodeFormSorted(std::move(fields));
    request.maxResponseBytes = kMaxReplyBytes;
    request.stop = std::move(stop);
    return request;
}

base::Result<void> TokenClient::Revoke(const std::string& refreshToken, std::stop_token stop) const {
    if (config_.endpoint.revocationURL.empty()) return base::Fail("oauth2: the provider has no revocation endpoint");
    // The way the token endpoint took the credentials; Basic when it was never asked.
    const AuthStyle known = styles_->Get(config_.endpoint.tokenURL);
    const auto request = authenticated(config_.endpoint.revocationURL,
                                       {{"token", refreshToken}, {"token_type_hint", "refresh_token"}},
                                       known == AuthStyle::InParams ? AuthStyle::InParams : AuthStyle::InHeader, std::move(stop));
    auto response = transport_(request);
    if (!response) return base::Fail("oauth2: cannot revoke token: " + response.error().message);
    // Only 200 counts as done; other 2xx statuses are errors here.
    if (response->status != 200) {
        return base::Fail("oauth2: cannot revoke token: unexpected status code: " + std::to_string(response->status));
    }
    return base::Ok();
}

RenewalResult TokenClient::attempt(const FormFields& fields, AuthStyle style, std::stop_token stop) const {
    const auto request = authenticated(config_.endpoint.tokenURL, fields, style, std::move(stop));
    auto response = transport_(request);
    if (!response) {
        return tl::unexpected(RenewalError{RenewalFailure::Unavailable, "oauth2: cannot fetch token: " + response.error().message});
    }
    // The clock is read after the reply has arrived, so the lifetime counts from receipt, not from
    // sending.
    auto token = ParseTokenResponse(*response, clock_());
    if (token) return std::move(*token);
    // 400 and 401 are the endpoint's word on this grant or client (RFC 6749 section 5.2), as is an
    // "error" in a success reply; anything else may be a passing fault of the server or the way there.
    const bool success = response->status >= 200 && response->status < 300;
    // For example, a 503 is Unavailable even with an "error" in its body, a 200 with "error" is
    // Refused, and a 200 without an access token is Unavailable.
    const bool refused = response->status == 400 || response->status == 401 ||
                         (success && token.error().message.starts_with("oauth2: \""));
    return tl::unexpected(
        RenewalError{refused ? RenewalFailure::Refused : RenewalFailure::Unavailable, std::move(token.error().message)});
}

}  // namespace oidc
