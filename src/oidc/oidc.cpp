/*
 * Runs an OpenID Connect sign-in through a local HTTP server and keeps the result for the bound
 * API. Setup discovers the provider and binds the server, or leaves that to a retry thread; root
 * then sends the browser to the provider with fresh secrets, and callback trades the returned code
 * for tokens, verifies the ID token and stores the sign-in. The getters read it until Logout or a
 * refused renewal drops it. Request threads, the retry thread and API callers share fields_ under
 * its lock; network calls run outside that lock, on copied values and shared pointers.
 */
#include "oidc/oidc.hpp"

#include <algorithm>
#include <condition_variable>
#include <random>
#include <string_view>
#include <utility>

#include "oidc/backoff.hpp"
#include "oidc/callback_server.hpp"
#include "oidc/discovery.hpp"
#include "oidc/encoding.hpp"
#include "oidc/request.hpp"
#include "oidc/secrets.hpp"
#include "oidc/token_client.hpp"
#include "oidc/token_source.hpp"
#include "oidc/verifier.hpp"
#include "shell/page_assets.hpp"
#include "zovarez/settings.hpp"

namespace oidc {
namespace {

// The empty location makes the callback server send no Location header. A line feed is added here,
// so messages are passed without one.
CallbackReply plain(int status, std::string message) {
    return {status, {}, std::move(message) + "\n", "text/plain; charset=utf-8"};
}

// With an empty content type the callback server sets no body, only the status and the Location
// header.
CallbackReply redirect(std::string location) { return {302, std::move(location), {}, {}}; }

// The failure page's texts in the pages' languages.
struct FailureTexts {
    // These texts go into the page unescaped, so a new one must hold no "<" or "&" that is not
    // meant as markup.
    const char* title;
    const char* failed;   // what happened, for the pilot
    const char* already;  // a second sign-in while one holds
    const char* retry;
    const char* details;
};
constexpr FailureTexts kEnglishFailure{"Sign-in failed", "The sign-in could not be completed.", "You are already signed in.",
                                       "Try again", "Details"};
constexpr FailureTexts kItalianFailure{"Accesso non riuscito", "Non è stato possibile completare l'accesso.",
                                       "Hai già effettuato l'accesso.", "Riprova", "Dettagli"};

// Self-contained (inline style, no script, nothing fetched): it is shown on the callback server's
// origin, which serves nothing else. The fixed reason stays in its own words behind "Details".
std::string failurePage(int status, std::string_view reason, std::string_view retry, base::Language language) {
    const FailureTexts& texts = language == base::Language::Italian ? kItalianFailure : kEnglishFailure;
    std::string page = R"html(<!DOCTYPE html>
<html lang=")html";
    page += base::CodeOf(language);
    page += R"html(">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>)html";
    page += texts.title;
    page += R"html(</title></head>
<body style="margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:rgb(27,38,54);color:#fff;font-family:Roboto,Helvetica,Arial,sans-serif">
<main id="sign-in-failed" style="max-width:32rem;padding:2rem;text-align:center">
<h1 style="margin:0 0 1rem;font-size:1.5rem;font-weight:500">)html";
    page += texts.title;
    page += R"html(</h1>
<p style="margin:0 0 2rem;color:rgba(255,255,255,0.7)">)html";
    // Status 409 comes from callback when a sign-in already holds; the other failures share the
    // general sentence and differ in the reason under "Details".
    page += status == 409 ? texts.already : texts.failed;
    page += R"html(</p>
<a href=")html";
    // Escaped because it lands inside a quoted attribute: a double quote in it would otherwise end
    // the href.
    page += HTMLEscape(retry);
    page += R"html(" style="display:inline-block;padding:0.5rem 1.5rem;border-radius:4px;background:#90caf9;color:rgb(27,38,54);font-weight:500;text-decoration:none">)html";
    page += texts.retry;
    page += R"html(</a>
<details style="margin-top:2rem;color:rgba(255,255,255,0.7)"><summary style="cursor:pointer">)html";
    page += texts.details;
    page += R"html(</summary>
<pre style="white-space:pre-wrap;overflow-wrap:anywhere;text-align:left">)html";
    // The reason can carry text from outside, such as the provider's "error" parameter that
    // callback passes on, so it must be escaped before it enters the page.
    page += HTMLEscape(reason);
    page += R"html(</pre>
</details>
</main>
</body>
</html>
)html";
    return page;
}

// The provider's error code as it names it; a code is a short token, so more is cut.
constexpr std::size_t kMaxErrorCode = 64;

// Reads one text claim. Absent and null give "", another type is an error.
base::Result<std::string> textClaim(const nlohmann::json& claims, const char* name) {
    // Claims that are valid JSON but not an object count as claims without the name, not as an
    // error.
    if (!claims.is_object()) return std::string();
    const auto it = claims.find(name);
    if (it == claims.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
        // For {"email": 5} the text reads: cannot unmarshal number into the string claim "email".
        return base::Fail(std::string("cannot unmarshal ") + it->type_name() + " into the string claim \"" + name + "\"");
    }
    return it->get<std::string>();
}

}  // namespace

Options DefaultOptions() {
    Options options;
    options.issuer = zovarez::settings::kOidcIssuer;
    options.clientID = zovarez::settings::kOidcClientId;
    options.clientSecret = zovarez::settings::kOidcClientSecret;
    options.callbackPort = zovarez::settings::kCallbackPort;
    return options;
}

// --- Life: start-up and the callback server ---

OIDC::OIDC(Options options) : OIDC(shell::Context{}, std::move(options)) {}

// The clock and the transport can be replaced through the options; left empty, they fall back to
// the system clock and net::Perform. Both initialisers read options_, not the moved-from
// parameter, so options_ has to stay declared ahead of them in the class. The auth style cache is
// made once here and handed to the token client of each start.
OIDC::OIDC(shell::Context ctx, Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : [] { return std::chrono::system_clock::now(); }),
      transport_(options_.transport ? options_.transport : Transport(net::Perform)),
      authStyles_(std::make_shared<AuthStyleCache>()) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
}

OIDC::~OIDC() {
    {
        // The retry thread goes first: while it runs it may still bind a server, which would then
        // appear after StopServer had looked. The stop request ends a wait at once, but an attempt
        // already under way is waited for in the join.
        std::lock_guard lock(retryMutex_);
        retry_.request_stop();
    }
    if (retry_.joinable()) retry_.join();
    StopServer();
}

// An error returned here is not final: the retry thread is already trying again, and SignInError
// and SignInRetry tell how that stands. The context is stored first because start reads its stop
// token from the record.
base::Result<void> OIDC::Setup(const shell::Context& ctx) {
    fields_.WithLocked([&](Fields& fields) { fields.ctx = ctx; });
    auto started = Start();
    if (!started) keepStarting();
    return started;
}

void OIDC::keepStarting() {
    std::lock_guard lock(retryMutex_);
    // The thread stays joinable until the destructor joins it, even after its function has
    // returned, so it is started at most once in the object's life.
    if (retry_.joinable()) return;
    retry_ = std::jthread([this](std::stop_token stop) {
        // The default wait sleeps on a condition variable that nobody notifies. The variable is
        // there for its wait that takes a stop token; as the predicate is always false, a spurious
        // wake-up does not shorten the delay, and only the time-out or a stop request ends it.
        const Waiter wait = options_.wait ? options_.wait : [](std::stop_token token, std::chrono::milliseconds delay) {
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock waiting(mutex);
            (void)woken.wait_for(waiting, token, delay, [] { return false; });
            return !token.stop_requested();
        };
        std::minstd_rand random(std::random_device{}());
        // Counting begins at 1 because the attempt in Setup has already failed, so the thread
        // waits before its own first attempt.
        for (int failures = 1;; ++failures) {
            const auto delay = Backoff(std::min(failures, 1000), std::uniform_real_distribution<double>(0.0, 1.0)(random));
            // The wait ends early when the record ends or the pilot asks to try now.
            std::stop_source early;
            {
                std::lock_guard waking(wakeMutex_);
                // tryNow_ shares its stop state with early, so a request through either ends this
                // wait. It is set together with nextTry_ under wakeMutex_: whoever sees a time
                // there also holds the source of the wait it belongs to. A request that comes
                // before the wait has begun is kept by the source and ends the wait at once.
                tryNow_ = early;
                const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
                nextTry_.store(due.time_since_epoch().count());
            }
            {
                // If the thread was asked to stop before this line, the callback runs in the
                // constructor, so the request is not lost. The inner block removes the callback
                // before early goes out of scope.
                std::stop_callback ending(stop, [&early] { early.request_stop(); });
                (void)wait(early.get_token(), delay);
            }
            {
                std::lock_guard waking(wakeMutex_);
                // A source without a stop state and a time of 0 both mean that no wait is running,
                // so RetrySignInNow answers false during the attempt that follows.
                tryNow_ = std::stop_source(std::nostopstate);
                nextTry_.store(0);
            }
            // Both kinds of early end look the same to the wait. Only the thread's own token tells
            // the end of the object from a wish to try now, and only the former leaves the loop.
            if (stop.stop_requested()) return;
            auto started = Start();
            if (started) return;
            // Setup's caller gets the first error as a result; those of later attempts have no
            // caller, so they go to the log, and to startError through Start.
            context().Error(started.error().message);
        }
    });
}

std::string OIDC::SignInError() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.startError; });
}

// Gives 0 when no wait is running. During a wait the result is rounded up and is at least 1 ms, so
// that it can't be mistaken for that 0: 1.2 ms left gives 2 ms, and a time just passed gives 1 ms.
std::chrono::milliseconds OIDC::SignInRetry() const {
    const auto due = nextTry_.load();
    if (due == 0) return std::chrono::milliseconds(0);
    const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(due)) - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(left));
}

bool OIDC::RetrySignInNow() {
    std::lock_guard waking(wakeMutex_);
    if (nextTry_.load() == 0) return false;
    // request_stop is true for the first request on a source only, so a second call during the
    // same wait returns false.
    return tryNow_.request_stop();
}

void OIDC::SetLanguage(std::string_view code) {
    const base::Language language = base::LanguageOf(code);
    fields_.WithLocked([&](Fields& fields) { fields.language = language; });
}

base::Language OIDC::Language() const {
    const auto given = fields_.WithLocked([](const Fields& fields) { return fields.language; });
    // Until a language has been set, the system's is asked for on each call and not stored.
    return given ? *given : base::SystemLanguage();
}

base::Result<void> OIDC::Start() {
    // Held over the whole attempt, so a call from Setup and one from the retry thread can't both
    // bind the port. The one that comes second finds the server up and returns without a second
    // start.
    std::lock_guard startLock(startMutex_);
    if (Serving()) return base::Ok();
    auto started = start();
    if (!started) fields_.WithLocked([&](Fields& fields) { fields.startError = started.error().message; });
    return started;
}

// Does the work of Start, which must hold startMutex_. Each step that can fail comes before the
// record is changed, so a failed attempt leaves the earlier configuration as it was.
base::Result<void> OIDC::start() {
    const auto ctx = context();
    auto metadata = Discover(options_.issuer, transport_, ctx.StopToken());
    if (!metadata) return tl::unexpected(metadata.error());
    auto ticket = randString(32);
    if (!ticket) return tl::unexpected(ticket.error());

    // The server's handler reads the configuration under the record's lock, so binding first and
    // configuring next leaves no window in which a request finds none: requests wait in the
    // backlog until the accept loop starts, after both are stored.
    auto server = CallbackServer::Bind(options_.callbackPort, setupHandlers(), ctx);
    if (!server) return tl::unexpected(server.error());

    auto keys = std::make_shared<RemoteKeySet>(metadata->jwksURI, transport_);
    auto verifier = std::make_shared<const IDTokenVerifier>(options_.issuer, options_.clientID, metadata->algorithms,
                                                            std::move(keys), clock_);
    auto config = std::make_shared<Config>();
    config->clientID = options_.clientID;
    config->clientSecret = options_.clientSecret;
    config->redirectURL = "http://127.0.0.1:" + std::to_string((*server)->Port()) + "/auth/callback";
    config->endpoint = metadata->endpoint;
    config->scopes = {"openid", "profile", "email"};
    auto client = std::make_shared<const TokenClient>(*config, transport_, clock_, authStyles_);
    fields_.WithLocked([&](Fields& fields) {
        fields.verifier = std::move(verifier);
        fields.config = std::move(config);
        fields.tokenClient = std::move(client);
        // The first ticket is kept over later starts, so a start address that was handed out
        // before still matches.
        if (fields.startTicket.empty()) fields.startTicket = std::move(*ticket);
        fields.startError.clear();  // before Serving turns true
    });
    (*server)->Serve();
    std::lock_guard serverLock(serverMutex_);
    // Set last, as Serving and Port judge by this pointer: once they report a server, its
    // configuration is stored and its accept loops have been started.
    server_ = std::move(*server);
    return base::Ok();
}

// The pointer is taken out under the lock and stopped after it is released. Stop waits for running
// requests, and one of them may need serverMutex_ itself, as signOutStart does through Port;
// holding the lock here would make the two wait for each other.
void OIDC::StopServer() {
    std::unique_ptr<CallbackServer> server;
    {
        std::lock_guard serverLock(serverMutex_);
        server = std::move(server_);
    }
    if (server) server->Stop();
}

bool OIDC::Serving() const {
    std::lock_guard serverLock(serverMutex_);
    return server_ != nullptr;
}

int OIDC::Port() const {
    std::lock_guard serverLock(serverMutex_);
    return server_ ? server_->Port() : 0;
}

// Empty while no server is up. After a Logout that prepared an end at the provider the address
// leads to /auth/sign-out first, otherwise to the root path, which starts a sign-in.
std::string OIDC::SignInURL() const {
    const int port = Port();
    if (port == 0) return {};
    std::string ticket;
    bool signOut = false;
    fields_.WithLocked([&](const Fields& fields) {
        ticket = fields.startTicket;
        signOut = fields.signOut.has_value();
    });
    return "http://127.0.0.1:" + std::to_string(port) + (signOut ? "/auth/sign-out" : "/") + "?ticket=" + ticket;
}

std::string OIDC::signedOutURL() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/auth/signed-out"; }

shell::Context OIDC::context() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.ctx; });
}

// --- The sign-in: the callback server's two paths ---

CallbackHandler OIDC::setupHandlers() {
    // The handler holds a bare pointer to this object, so the server has to be stopped before the
    // object goes; the destructor sees to that. Any path not listed is treated as a start and
    // meets the ticket check in root.
    return [this](const CallbackRequest& request) {
        if (request.path == "/auth/callback") return callback(request);
        if (request.path == "/auth/sign-out") return signOutStart(request);
        if (request.path == "/auth/signed-out") return signedOut(request);
        return root(request);
    };
}

CallbackReply OIDC::failure(int status, std::string_view reason) const {
    return {status, {}, failurePage(status, reason, options_.pageOrigin + "/", Language()), "text/html; charset=utf-8"};
}

CallbackReply OIDC::root(const CallbackRequest& request) {
    // Without the ticket that only the pages can read, another page could start a sign-in into an
    // account of its choosing.
    const std::string ticket = fields_.WithLocked([](const Fields& fields) { return fields.startTicket; });
    // An empty ticket is refused before comparing, or a request without the parameter, which First
    // reports as "", would match it.
    if (ticket.empty() || !EqualSecrets(request.First("ticket"), ticket)) return plain(403, "Forbidden");
    // The pages say which language they show, so that a failure of this sign-in is told in it.
    if (const std::string language = request.First("lng"); !language.empty()) SetLanguage(language);

    auto state = randString(16);
    if (!state) return failure(500, "Internal error");
    auto nonce = randString(16);
    if (!nonce) return failure(500, "Internal error");
    auto codeVerifier = randString(32);  // 43 characters, as PKCE asks
    if (!codeVerifier) return failure(500, "Internal error");

    std::shared_ptr<const Config> config;
    // There is room for one sign-in under way: opening the start address again replaces the
    // pending one, and the callback of the earlier then fails with "state did not match". Storing
    // it in the same step as reading the configuration means nothing is left pending when there is
    // none.
    fields_.WithLocked([&](Fields& fields) {
        config = fields.config;
        if (config) fields.pending = Pending{*state, *nonce, *codeVerifier, clock_()};
    });
    if (!config) return failure(500, "Internal error");

    std::string scope;
    // Joins the scopes with single spaces: "openid profile email".
    for (const auto& entry : config->scopes) scope += (scope.empty() ? "" : " ") + entry;
    const std::string query = EncodeForm({
        {"client_id", config->clientID},
        {"nonce", *nonce},
        {"redirect_uri", config->redirectURL},
        {"response_type", "code"},
        {"scope", scope},
        {"state", *state},
        {"code_challenge", Base64URLEncode(SHA256(*codeVerifier))},
        {"code_challenge_method", "S256"},
    });
    const auto& authURL = config->endpoint.authURL;
    // An endpoint may already carry a query: ".../authorize" gets "?" before the fields,
    // ".../authorize?tenant=a" gets "&".
    return redirect(authURL + (authURL.find('?') == std::string::npos ? "?" : "&") + query);
}

CallbackReply OIDC::signOutStart(const CallbackRequest& request) {
    std::optional<SignOut> signOut;
    std::shared_ptr<const Config> config;
    bool ticketMatches = false;
    fields_.WithLocked([&](Fields& fields) {
        ticketMatches = !fields.startTicket.empty() && EqualSecrets(request.First("ticket"), fields.startTicket);
        if (!ticketMatches) return;
        config = fields.config;
        // Taken out under the lock, so a prepared sign-out is sent to the provider once. Its state
        // stays behind in signOutState, where signedOut looks for it when the browser returns.
        signOut = std::exchange(fields.signOut, std::nullopt);
        if (signOut) fields.signOutState = signOut->state;
    });
    // Another page must not sign the user out at the provider either.
    if (!ticketMatches) return plain(403, "Forbidden");
    // Nothing to end (already done, or never prepared): on to the pages, which start a sign-in.
    if (!signOut || !config || config->endpoint.endSessionURL.empty()) return redirect(options_.pageOrigin + "/");
    const std::string query = EncodeForm({
        {"client_id", config->clientID},
        {"id_token_hint", signOut->idToken},
        {"post_logout_redirect_uri", signedOutURL()},
        {"state", signOut->state},
    });
    const auto& url = config->endpoint.endSessionURL;
    return redirect(url + (url.find('?') == std::string::npos ? "?" : "&") + query);
}

CallbackReply OIDC::signedOut(const CallbackRequest& request) {
    const std::string state = request.First("state");
    bool matches = false;
    shell::Context ctx;
    fields_.WithLocked([&](Fields& fields) {
        ctx = fields.ctx;
        matches = fields.signOutState && EqualSecrets(state, *fields.signOutState);
        // The state is used up by its first match, so loading the page again gives 400 and does
        // not clear the website data twice.
        if (matches) fields.signOutState.reset();
    });
    if (!matches) return failure(400, "state did not match");
    forgetProviderSession(ctx);
    return redirect(options_.pageOrigin + "/");
}

void OIDC::forgetProviderSession(const shell::Context& ctx) const {
    const std::string origin = shell::OriginOf(options_.issuer);
    // Without an origin or a valid context there is nothing that could be cleared, and the call
    // does nothing.
    if (origin.empty() || !ctx.Valid()) return;
    ctx.shell().ClearWebsiteData(origin);
}

// Completes the sign-in that root began. All it needs from the record is copied in one locked
// step, and the exchange and verification then run without the lock. The pending entry is used up
// before the first of them, so any later failure means starting again from root.
CallbackReply OIDC::callback(const CallbackRequest& request) {
    const std::string state = request.First("state");
    std::optional<Pending> pending;
    bool signedIn = false;
    shell::Context ctx;
    std::shared_ptr<const TokenClient> client;
    std::shared_ptr<const IDTokenVerifier> verifier;
    fields_.WithLocked([&](Fields& fields) {
        ctx = fields.ctx;
        client = fields.tokenClient;
        verifier = fields.verifier;
        // Checked before the state, so a late callback can't replace a sign-in that holds; it gets
        // 409 and the pending entry is left alone.
        if (fields.IDTokenClaims) {
            signedIn = true;
            return;
        }
        // An entry exactly kPendingLifetime old still counts; an older one is dropped before the
        // comparison, so its state no longer matches.
        if (fields.pending && clock_() - fields.pending->started > kPendingLifetime) fields.pending.reset();
        // Taken in the same step as compared: its callback ends a sign-in, and a second use of the
        // same state (a replay, or two racing requests) finds none.
        if (fields.pending && EqualSecrets(state, fields.pending->state)) pending = std::exchange(fields.pending, std::nullopt);
    });

    if (signedIn) return failure(409, "Already signed in");
    if (!pending) return failure(400, "state did not match");
    if (const std::string error = request.First("error"); !error.empty()) {
        // The provider did not sign the user in (refused, cancelled, needs interaction): there is no code.
        return failure(400, "The sign-in service answered: " + error.substr(0, kMaxErrorCode));
    }
    if (!client || !verifier) return failure(500, "Internal error");

    auto token = client->Exchange(request.First("code"), pending->codeVerifier, ctx.StopToken());
    if (!token) return failure(500, "Failed to exchange token: " + token.error().message);

    const auto idToken = token->raw.find("id_token");
    if (idToken == token->raw.end() || !idToken->is_string()) return failure(500, "No id_token field in oauth2 token.");

    auto verified = verifier->Verify(idToken->get<std::string>(), ctx.StopToken());
    if (!verified) return failure(500, "Failed to verify ID Token: " + verified.error().message);

    // The nonce ties the ID token to this very sign-in: a token that verifies but was issued for
    // another one carries a different nonce and is refused.
    const auto nonce = verified->claims.find("nonce");
    if (nonce == verified->claims.end() || !nonce->is_string() ||
        !EqualSecrets(nonce->get_ref<const std::string&>(), pending->nonce)) {
        return failure(400, "nonce did not match");
    }
    if (verified->rawClaims.empty()) return failure(500, "oidc: claims not set");

    ctx.Debug("Received ID token");
    ctx.Debug("Received OAuth2 token");
    // Taken before the token moves on: idToken points into it, and the order in which a call's
    // arguments are evaluated is the compiler's choice.
    std::string rawIDToken = idToken->get<std::string>();
    storeSignIn(refreshRoutine(std::move(*token), ctx, std::move(client)), std::move(verified->rawClaims),
                std::move(rawIDToken));
    return redirect(options_.pageOrigin + "/");
}

std::shared_ptr<TokenSource> OIDC::refreshRoutine(Token token, const shell::Context& ctx,
                                                  std::shared_ptr<const TokenClient> client) const {
    // Copied before the token is moved into the source. With an empty refresh token the source
    // gets an empty refresher; otherwise the refresher keeps its own copies of the context and the
    // client, and so does not depend on this object.
    std::string refreshToken = token.refreshToken;
    Refresher refresher;
    if (refreshToken.empty()) {
        ctx.Warning("No refresh token available");
    } else {
        refresher = [ctx, client = std::move(client)](const std::string& current) {
            return client->Refresh(current, ctx.StopToken());
        };
    }
    return std::make_shared<TokenSource>(std::move(token), std::move(refreshToken), std::move(refresher), clock_);
}

void OIDC::storeSignIn(std::shared_ptr<oidc::TokenSource> source, std::string claims, std::string idToken) {
    std::shared_ptr<oidc::TokenSource> replaced;  // released outside the lock
    fields_.WithLocked([&](Fields& fields) {
        replaced = std::exchange(fields.TokenSource, std::move(source));
        // The claims are what marks a user as signed in for IsLoggedIn and callback, so they
        // change in the same step as the token source.
        fields.IDTokenClaims = std::move(claims);
        fields.IDToken = std::move(idToken);
        fields.signOut.reset();  // a new sign-in is no longer to be ended
    });
}

// --- The bound API ---

bool OIDC::IsLoggedIn() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.IDTokenClaims.has_value(); });
}

void OIDC::endSignIn(const std::shared_ptr<oidc::TokenSource>& refused, const shell::Context& ctx) {
    std::shared_ptr<oidc::TokenSource> dropped;  // released outside the lock
    fields_.WithLocked([&](Fields& fields) {
        // A sign-in that replaced the refused one in the meantime stays.
        if (fields.TokenSource != refused) return;
        fields.IDTokenClaims.reset();
        fields.IDToken.clear();
        dropped = std::exchange(fields.TokenSource, nullptr);
    });
    // When several callers meet the same refusal, the first takes the source out and the others
    // find it gone, so the warning appears once.
    if (dropped) ctx.Warning("The sign-in service refused to renew the session: signed out");
}

// Forgets the sign-in locally and asks the provider, on a task of its own, to revoke the refresh
// token where it offers that. The provider's own session ends through its end-session endpoint on the
// pages' next start, where it lists one, or else by forgetting its cookies now.
void OIDC::Logout() {
    std::shared_ptr<oidc::TokenSource> dropped;  // released outside the lock
    shell::Context ctx;
    std::shared_ptr<const TokenClient> client;
    // Made before the lock is taken. If it fails, the end-session route is not prepared and the
    // provider's cookies are cleared instead.
    auto state = randString(16);
    bool endsAtProvider = false;
    fields_.WithLocked([&](Fields& fields) {
        const bool signedIn = fields.IDTokenClaims.has_value();
        fields.IDTokenClaims.reset();
        dropped = std::move(fields.TokenSource);
        fields.TokenSource.reset();
        ctx = fields.ctx;
        client = fields.tokenClient;
        // The provider's page needs the ID token as a hint, a state and an endpoint, so all must
        // be there. On a second Logout signedIn is false: a sign-out prepared by the first stays
        // in place, and with no source to drop nothing more is done.
        endsAtProvider = signedIn && !fields.IDToken.empty() && state && fields.config &&
                         !fields.config->endpoint.endSessionURL.empty();
        if (endsAtProvider) fields.signOut = SignOut{fields.IDToken, *state};
        fields.IDToken.clear();
    });
    if (dropped && !endsAtProvider) forgetProviderSession(ctx);
    if (!dropped || !client || client->config().endpoint.revocationURL.empty() || !ctx.Valid()) return;
    std::string refreshToken = dropped->RefreshToken();
    if (refreshToken.empty()) return;
    // The bound call returns at once; the request may take as long as the network needs.
    ctx.shell().Spawn([ctx, client = std::move(client), refreshToken = std::move(refreshToken)](std::stop_token stop) {
        if (auto revoked = client->Revoke(refreshToken, std::move(stop)); !revoked) {
            ctx.Warning("Failed to revoke the refresh token: " + revoked.error().message);
        }
    });
}

void OIDC::SetOrganizationUUID(std::string uuid) {
    fields_.WithLocked([&](Fields& fields) { fields.OrganizationUUID = std::move(uuid); });
}

std::string OIDC::GetOrganizationUUID() const {
    return fields_.WithLocked([](const Fields& fields) { return fields.OrganizationUUID; });
}

// Gives "" when nobody is signed in or when no token can be had. The shared pointer keeps the
// source alive if Logout drops it during the renewal.
std::string OIDC::GetAccessToken() {
    std::shared_ptr<oidc::TokenSource> source;
    shell::Context ctx;
    fields_.WithLocked([&](const Fields& fields) {
        source = fields.TokenSource;
        ctx = fields.ctx;
    });
    if (!source) return {};
    // The source's own lock, not the record's, is held across a renewal.
    auto token = source->GetToken();
    if (!token) {
        // Once per renewal asked, not once per caller waiting for the next one.
        if (token.error().kind != RenewalFailure::Deferred) ctx.Error("Failed to get token: " + token.error().message);
        // A refusal ends the sign-in here; after any other failure it stays, and the next call
        // asks the source again.
        if (token.error().kind == RenewalFailure::Refused) endSignIn(source, ctx);
        return {};
    }
    return token->accessToken;
}

bool OIDC::Reconnecting() const {
    const auto source = fields_.WithLocked([](const Fields& fields) { return fields.TokenSource; });
    return source && source->Reconnecting();
}

Claims OIDC::claims(const char* getter) const {
    std::optional<std::string> raw;
    shell::Context ctx;
    fields_.WithLocked([&](const Fields& fields) {
        raw = fields.IDTokenClaims;
        ctx = fields.ctx;
    });
    if (!raw) return {};
    // Parsing is told not to throw; text that is not JSON comes back as a discarded value, which
    // is logged and gives empty claims.
    const auto json = nlohmann::json::parse(*raw, nullptr, false);
    if (json.is_discarded()) {
        ctx.Error("Failed to marshal IDTokenClaims: not valid JSON");
        return {};
    }
    Claims claims;
    // Only the claim asked for is read, so a malformed name does not keep GetEmail from answering.
    // Any getter other than "email" means the name.
    const bool email = std::string_view(getter) == "email";
    auto value = textClaim(json, email ? "email" : "name");
    if (!value) {
        ctx.Error("Failed to unmarshal IDTokenClaims: " + value.error().message);
        return {};
    }
    (email ? claims.Email : claims.Name) = std::move(*value);
    return claims;
}

std::string OIDC::GetEmail() const { return claims("email").Email; }

std::string OIDC::GetName() const { return claims("name").Name; }

base::Result<net::Request> OIDC::NewRequest(std::string method, std::string url, std::optional<std::string> body) {
    // GetAccessToken may renew the token first, so this call can last as long as a network
    // request. With nobody signed in, an empty token is passed on.
    return AuthorisedRequest(std::move(method), std::move(url), std::move(body), GetAccessToken(), GetOrganizationUUID());
}

}  // namespace oidc
