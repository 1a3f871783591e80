#include "oidc/oidc.hpp"
#include "oidc/refresh.hpp"

namespace oidc {

// Forgets the sign-in locally; the provider's session and tokens stay valid there.
void OIDC::Logout() {
    std::shared_ptr<oidc::TokenSource> dropped;  // released outside the lock
    fields_.WithLocked([&](Fields& fields) {
        fields.OAuth2Token.reset();
        fields.IDTokenClaims.reset();
        dropped = std::move(fields.TokenSource);
        fields.TokenSource.reset();
        ++fields.signIn;
    });
}

}  // namespace oidc
