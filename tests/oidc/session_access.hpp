#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "oidc/oidc.hpp"
#include "oidc/token_source.hpp"

namespace oidc {

// What the session's tests need of its private state.
class SessionTestAccess {
public:
    // A verified sign-in as the callback stores it, without a provider; the token never renews.
    static void StoreSignIn(OIDC& record, Token token, std::string claims) {
        auto source = std::make_shared<TokenSource>(std::move(token), "", nullptr,
                                                    [] { return std::chrono::system_clock::now(); });
        record.storeSignIn(std::move(source), std::move(claims));
    }
    // The live token as it is, not renewed; empty when signed out.
    static Token LiveToken(const OIDC& record) {
        return record.fields_.WithLocked([](const OIDC::Fields& fields) { return fields.TokenSource ? fields.TokenSource->Peek() : Token{}; });
    }
    static std::optional<std::string> RawClaims(const OIDC& record) {
        return record.fields_.WithLocked([](const OIDC::Fields& fields) { return fields.IDTokenClaims; });
    }
};

}  // namespace oidc
