#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/http.hpp"
#include "oidc/handlers.hpp"
#include "oidc/types.hpp"
#include "shell/shell.hpp"

namespace oidc {

class CallbackServer;
class IDTokenVerifier;
class TokenClient;
class TokenSource;
class AuthStyleCache;

// Where the provider and the callback server are; the defaults are the build's settings.
struct Options {
    std::string issuer;
    std::string clientID;
    std::string clientSecret;
    int callbackPort = 0;  // 0: any free port (tests)
    Transport transport;   // empty: net::Perform
    Clock clock;           // empty: the system clock
};

// The build's settings: issuer, client id and secret, port 5556.
[[nodiscard]] Options DefaultOptions();

// The sign-in that the root path started and the callback completes; only the latest counts.
struct Pending {
    std::string state;
    std::string nonce;
    std::string codeVerifier;  // PKCE
};

// The record's fields, reachable only under its lock (OIDC::WithLocked).
struct Fields {
    shell::Context ctx;
    std::shared_ptr<const Config> config;
    std::shared_ptr<const IDTokenVerifier> verifier;
    std::optional<Token> OAuth2Token;
    std::optional<std::string> IDTokenClaims;  // the verified ID token's payload, byte for byte
    std::shared_ptr<oidc::TokenSource> TokenSource;
    std::string OrganizationUUID;
    Pending pending;
    std::shared_ptr<const TokenClient> tokenClient;
    std::uint64_t signIn = 0;  // raised by every store and every Logout
};

// A value reachable only while its mutex is held.
template <typename T>
class Locked {
public:
    // Runs fn with the value under the lock; fn must not block on the network.
    template <typename F>
    decltype(auto) WithLocked(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    template <typename F>
    decltype(auto) WithLocked(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(static_cast<const T&>(value_));
    }

private:
    mutable std::mutex mutex_;  // keeps readers from seeing a half-stored sign-in or a torn state/nonce pair
    T value_;
};

// The one session record of the process. Every method is thread-safe; none holds the record's
// lock across a network request.
class OIDC {
public:
    OIDC(shell::Context ctx, Options options);
    ~OIDC();
    OIDC(const OIDC&) = delete;
    OIDC& operator=(const OIDC&) = delete;

    // Bound API.
    [[nodiscard]] bool IsLoggedIn() const;
    void Logout();
    void SetOrganizationUUID(std::string uuid);
    [[nodiscard]] std::string GetOrganizationUUID() const;
    // The access token, renewed when due; "" when there is none or renewal failed (logged).
    [[nodiscard]] std::string GetAccessToken();
    [[nodiscard]] std::string GetEmail() const;
    [[nodiscard]] std::string GetName() const;

    // Builds the token source from the stored token (after a sign-in was stored).
    void refreshRoutine();

    // An authorised JSON request for this record; see oidc::NewRequest.
    [[nodiscard]] base::Result<net::Request> NewRequest(std::string method, std::string url,
                                                        std::optional<std::string> body);

    // Discovery, verifier, client configuration, and the callback server listening on the
    // loopback addresses. Returns once connections are accepted; the error otherwise.
    [[nodiscard]] base::Result<void> Start();
    // Stops the callback server and waits for its requests to end (tests; the program never stops it).
    void StopServer();
    [[nodiscard]] bool Serving() const;
    // The port the callback server listens on (0 before Start).
    [[nodiscard]] int Port() const;

    void SetContext(shell::Context ctx);

    // The two paths of the callback server, sharing the pending sign-in.
    [[nodiscard]] CallbackHandler setupHandlers(shell::Context ctx);

    template <typename F>
    decltype(auto) WithLocked(F&& fn) {
        return fields_.WithLocked(std::forward<F>(fn));
    }

private:
    [[nodiscard]] CallbackReply root();
    [[nodiscard]] CallbackReply callback(const shell::Context& ctx, const CallbackRequest& request);
    [[nodiscard]] Claims claims(const char* getter) const;

    Options options_;
    Clock clock_;
    Transport transport_;
    std::shared_ptr<AuthStyleCache> authStyles_;  // per token endpoint, for the life of the record
    Locked<Fields> fields_;
    std::mutex startMutex_;  // serialises Start across its discovery; only Start takes it
    mutable std::mutex serverMutex_;  // guards server_: Port and StopServer never wait for a start-up
    std::unique_ptr<CallbackServer> server_;
};

// The published record, or nullptr before Setup created it.
[[nodiscard]] std::shared_ptr<OIDC> Current();

// An authorised JSON request (not sent), never cancelled: "Content-Type: application/json",
// "Authorization: Bearer <token>" (also with an empty token) and, when an organization is
// selected, "Current-Organization". An invalid method or URL is an error.
[[nodiscard]] base::Result<net::Request> NewRequest(std::string method, std::string url, std::optional<std::string> body);

// Start-up task: creates the record, discovers the provider and starts the callback server on the
// build's port. The record is published (Current) only once the server accepts connections.
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);
// The same with other settings (tests).
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx, Options options);

}  // namespace oidc
