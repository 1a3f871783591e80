#include "oidc/token_client.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace oidc {
namespace {

constexpr std::size_t kMaxReplyBytes = 1u << 20;
// Bounds "expires_in" so that adding it to the clock cannot overflow.
constexpr double kMaxExpiresIn = 1e9;

std::string textField(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The provider's error code and description; never the rest of the body.
std::string providerError(const nlohmann::json& object) {
    std::string text = "oauth2: \"" + textField(object, "error") + "\"";
    if (const auto description = textField(object, "error_description"); !description.empty()) {
        text += " \"" + description + "\"";
    }
    return text;
}

}  // namespace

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

base::Result<Token> ParseTokenResponse(const net::Response& response, TimePoint now) {
    const std::string contentType = response.HeaderValue("Content-Type").value_or("");
    const bool form = contentType.starts_with("application/x-www-form-urlencoded") || contentType.starts_with("text/plain");
    nlohmann::json object;
    if (form) {
        object = nlohmann::json::object();
        for (auto& [key, value] : DecodeForm(response.body)) {
            if (!object.contains(key)) object[key] = std::move(value);
        }
    } else {
        object = nlohmann::json::parse(response.body, nullptr, false);
    }
    const bool success = response.status >= 200 && response.status < 300;
    if (!success) {
        if (object.is_object() && object.contains("error")) return base::Fail(providerError(object));
        return base::Fail("oauth2: cannot fetch token: unexpected status code: " + std::to_string(response.status));
    }
    if (!object.is_object()) return base::Fail("oauth2: cannot parse token reply: not a JSON object");
    if (const auto error = object.find("error"); error != object.end() && !error->is_null() &&
                                                 !(error->is_string() && error->get_ref<const std::string&>().empty())) {
        return base::Fail(providerError(object));
    }
    for (const char* name : {"access_token", "token_type", "refresh_token", "id_token"}) {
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
        if (it->is_number()) {
            seconds = it->get<double>();
        } else if (it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            char* end = nullptr;
            seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size()) {
                return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
            }
        } else {
            return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
        }
        if (!std::isfinite(seconds)) return base::Fail("oauth2: cannot parse token reply: \"expires_in\" is not a number");
        seconds = std::clamp(seconds, -kMaxExpiresIn, kMaxExpiresIn);
        const auto whole = static_cast<long long>(seconds);
        if (whole != 0) token.expiry = now + std::chrono::seconds(whole);
    }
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
    return retrieve(fields, std::move(stop));
}

base::Result<Token> TokenClient::Refresh(const std::string& refreshToken, std::stop_token stop) const {
    return retrieve({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, std::move(stop));
}

base::Result<Token> TokenClient::retrieve(const FormFields& fields, std::stop_token stop) const {
    const AuthStyle known = styles_->Get(config_.endpoint.tokenURL);
    if (known != AuthStyle::Unknown) return attempt(fields, known, stop);
    // Basic first; on any failure once more with the credentials in the form, and keep what worked.
    auto token = attempt(fields, AuthStyle::InHeader, stop);
    if (token) {
        styles_->Set(config_.endpoint.tokenURL, AuthStyle::InHeader);
        return token;
    }
    token = attempt(fields, AuthStyle::InParams, stop);
    if (token) styles_->Set(config_.endpoint.tokenURL, AuthStyle::InParams);
    return token;
}

base::Result<Token> TokenClient::attempt(const FormFields& fields, AuthStyle style, std::stop_token stop) const {
    net::Request request;
    request.method = "POST";
    request.url = config_.endpoint.tokenURL;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.headers.push_back({"Accept", "application/json"});
    FormFields body = fields;
    if (style == AuthStyle::InHeader) {
        const std::string credentials = QueryEscape(config_.clientID) + ":" + QueryEscape(config_.clientSecret);
        request.headers.push_back({"Authorization", "Basic " + Base64Encode(credentials)});
    } else {
        body.emplace_back("client_id", config_.clientID);
        body.emplace_back("client_secret", config_.clientSecret);
    }
    request.body = EncodeFormSorted(std::move(body));
    request.maxResponseBytes = kMaxReplyBytes;
    request.stop = std::move(stop);
    auto response = transport_(request);
    if (!response) return base::Fail("oauth2: cannot fetch token: " + response.error().message);
    return ParseTokenResponse(*response, clock_());
}

}  // namespace oidc
