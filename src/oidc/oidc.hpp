#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/language.hpp"
#include "base/locked.hpp"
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

// Waits `delay` unless the stop token is triggered first; false when it was.
using Waiter = std::function<bool(std::stop_token stop, std::chrono::milliseconds delay)>;

// Where the provider and the callback server are, and where a finished sign-in sends the web view.
struct Options {
    std::string issuer;
    std::string clientID;
    std::string clientSecret;
    int callbackPort = 0;    // 0: any free port (tests)
    std::string pageOrigin;  // the pages' origin, without a trailing "/"
    Transport transport;     // empty: net::Perform
    Clock clock;             // empty: the system clock
    Waiter wait;             // between start-up attempts; empty: the system clock's time passes
};

// The build's settings: issuer, client id and secret, port 5556. The page origin is the caller's.
[[nodiscard]] Options DefaultOptions();

// The sign-in that the root path started and the callback completes; only the latest counts, it
// ends with its callback and it lapses after kPendingLifetime.
struct Pending {
    std::string state;
    std::string nonce;
    std::string codeVerifier;  // PKCE
    TimePoint started;
};

// A sign-out at the provider (RP-initiated logout) that Logout prepared: the pages' next start goes
// through the provider's end-session endpoint first, which comes back with `state`.
struct SignOut {
    std::string idToken;  // the hint; as secret as the token itself
    std::string state;
};

// Long enough to type a password on the provider's page, short enough that a forgotten start lapses.
inline constexpr std::chrono::minutes kPendingLifetime{10};

// The one session record of the process. Every method is thread-safe; none holds the record's
// lock across a network request.
class OIDC {
public:
    explicit OIDC(Options options);
    // With a context from the start (tests and tools, whose shell exists before the record).
    OIDC(shell::Context ctx, Options options);
    ~OIDC();
    OIDC(const OIDC&) = delete;
    OIDC& operator=(const OIDC&) = delete;

    // Start-up task: takes the shell's context, discovers the provider and starts the callback
    // server. Again after a success: only the context changes. When that fails, the error is
    // returned and a task of the record keeps trying with Backoff until it succeeds or the record ends.
    [[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);
    // Why the last start-up attempt failed; "" once the server serves or before any attempt.
    [[nodiscard]] std::string SignInError() const;
    // Time until the next start-up attempt; zero while none is planned (serving, or one under way).
    [[nodiscard]] std::chrono::milliseconds SignInRetry() const;
    // Makes the planned start-up attempt now instead; false when none is planned.
    bool RetrySignInNow();
    // The pages' language, for the few texts the native half shows (the sign-in failure page): the
    // one the pages last gave, or the system locale's until they do.
    void SetLanguage(std::string_view code);
    [[nodiscard]] base::Language Language() const;

    // Bound API.
    [[nodiscard]] bool IsLoggedIn() const;
    void Logout();
    void SetOrganizationUUID(std::string uuid);
    [[nodiscard]] std::string GetOrganizationUUID() const;
    // The access token, renewed when due; "" when there is none or renewal failed (logged once per
    // request to the provider). A refused renewal ends the sign-in; any other failure keeps it and
    // the next renewal waits for its back-off, answering "" at once meanwhile.
    [[nodiscard]] std::string GetAccessToken();
    // True while the session's token cannot be renewed for now (no answer, not a refusal): it is
    // kept and renewal is tried again after its back-off.
    [[nodiscard]] bool Reconnecting() const;
    [[nodiscard]] std::string GetEmail() const;
    [[nodiscard]] std::string GetName() const;

    // An authorised JSON request with this record's token and organization (see AuthorisedRequest).
    [[nodiscard]] base::Result<net::Request> NewRequest(std::string method, std::string url,
                                                        std::optional<std::string> body);

    // Discovery, verifier, client configuration, and the callback server listening on the
    // loopback addresses. Returns once connections are accepted; the error otherwise.
    [[nodiscard]] base::Result<void> Start();
    // Stops the callback server and waits for its requests to end (tests; the program never stops it).
    void StopServer();
    // True once Start succeeded: the pages may send the web view to the callback server.
    [[nodiscard]] bool Serving() const;
    // The port the callback server listens on (0 before Start).
    [[nodiscard]] int Port() const;
    // Where the pages send the web view to sign in: the server's root with this process's start
    // ticket, "http://127.0.0.1:<port>/?ticket=<ticket>"; "" until the server serves. Only the
    // program's own pages can read it, so no other page can start a sign-in. After a Logout that
    // ends the provider's session, "/auth/sign-out?ticket=<ticket>" instead, once.
    [[nodiscard]] std::string SignInURL() const;

    // The two paths of the callback server, sharing the pending sign-in.
    [[nodiscard]] CallbackHandler setupHandlers();

private:
    friend class SessionTestAccess;  // tests store a sign-in without a provider

    // The record's fields, reachable only under its lock.
    struct Fields {
        shell::Context ctx;
        std::shared_ptr<const Config> config;
        std::shared_ptr<const IDTokenVerifier> verifier;
        std::shared_ptr<const TokenClient> tokenClient;
        std::optional<std::string> IDTokenClaims;  // the verified ID token's payload, byte for byte
        std::string IDToken;  // the verified ID token itself: the hint of a sign-out at the provider
        std::shared_ptr<oidc::TokenSource> TokenSource;  // the one live token; none when signed out
        std::string OrganizationUUID;
        std::string startTicket;  // made once by Start, for the life of the process
        std::string startError;   // the last failed Start's reason
        std::optional<Pending> pending;
        std::optional<SignOut> signOut;       // prepared by Logout, taken by its start
        std::optional<std::string> signOutState;  // started: the state the provider returns with
        std::optional<base::Language> language;   // given by the pages
    };

    [[nodiscard]] CallbackReply root(const CallbackRequest& request);
    [[nodiscard]] CallbackReply callback(const CallbackRequest& request);
    // The sign-out at the provider: its start (with the ticket) and its return.
    [[nodiscard]] CallbackReply signOutStart(const CallbackRequest& request);
    [[nodiscard]] CallbackReply signedOut(const CallbackRequest& request);
    // Where the provider sends the web view back after a sign-out.
    [[nodiscard]] std::string signedOutURL() const;
    // Ends what the web view keeps of the provider's session (its cookies), so that the next sign-in asks.
    void forgetProviderSession(const shell::Context& ctx) const;
    // Start's work, under its lock.
    [[nodiscard]] base::Result<void> start();
    // Runs Start again after each back-off until it succeeds; one such task per record.
    void keepStarting();
    // A failed sign-in as a page in the window's look, with a way to start again from the pages.
    [[nodiscard]] CallbackReply failure(int status, std::string_view reason) const;
    // The token source of a freshly exchanged token: renewing when the provider issued a refresh token.
    [[nodiscard]] std::shared_ptr<oidc::TokenSource> refreshRoutine(Token token, const shell::Context& ctx,
                                                                   std::shared_ptr<const TokenClient> client) const;
    // Ends the sign-in whose renewal the provider refused, so that the pages sign in again.
    void endSignIn(const std::shared_ptr<oidc::TokenSource>& refused, const shell::Context& ctx);
    // Stores a verified sign-in in one step, replacing any earlier one.
    void storeSignIn(std::shared_ptr<oidc::TokenSource> source, std::string claims, std::string idToken = {});
    [[nodiscard]] shell::Context context() const;
    [[nodiscard]] Claims claims(const char* getter) const;

    Options options_;
    Clock clock_;
    Transport transport_;
    std::shared_ptr<AuthStyleCache> authStyles_;  // per token endpoint, for the life of the record
    // Keeps readers from seeing a half-stored sign-in or a torn state/nonce pair.
    base::Locked<Fields> fields_;
    std::mutex startMutex_;  // serialises Start across its discovery; only Start takes it
    mutable std::mutex serverMutex_;  // guards server_: Port and StopServer never wait for a start-up
    std::unique_ptr<CallbackServer> server_;
    // Ends the retrier's current wait (RetrySignInNow); replaced for each wait, under wakeMutex_.
    std::mutex wakeMutex_;
    std::stop_source tryNow_{std::nostopstate};
    // The steady clock's time of the next start-up attempt, in its ticks; 0 while none is planned.
    std::atomic<std::chrono::steady_clock::rep> nextTry_{0};
    std::mutex retryMutex_;  // guards retry_: Setup called twice starts one retrier
    std::jthread retry_;     // last member: stopped and joined before the rest goes
};

}  // namespace oidc
