#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "file/file_handler.hpp"
#include "oidc/oidc.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace app {

// A start-up task.
using Runnable = std::function<base::Result<void>(const shell::Context& ctx)>;

struct LoggedResponse {
    bool Initialized = false;
    bool Logged = false;
    bool operator==(const LoggedResponse&) const = default;
};

[[nodiscard]] nlohmann::ordered_json ToJson(const LoggedResponse& response);
// A run and its outcome as the pages read them.
[[nodiscard]] nlohmann::ordered_json ToJson(const file::RunView& run);
[[nodiscard]] nlohmann::ordered_json ToJson(const file::RunOutcome& outcome);
// The journal's values as the pages read them.
[[nodiscard]] nlohmann::ordered_json ToJson(const file::ResumeOffer& offer);
[[nodiscard]] nlohmann::ordered_json ToJson(const file::HistoryEntry& entry);
[[nodiscard]] nlohmann::ordered_json ToJson(const journal::Status& status);
// The check before the upload as the pages read it: state, progress, each flight (count, time
// span, positions to plot) and the files with problems.
[[nodiscard]] nlohmann::ordered_json ToJson(const imagecheck::CheckStatus& status);

// Told to the pages when the user closes the window during a run; they ask, then call Quit.
inline constexpr const char* kCloseRequested = "close-requested";

// The one object the pages can call. It holds the session and the upload state; until the
// start-up tasks have set them up, every method answers its empty value. Thread-safe.
class App {
public:
    // `runnables` are the start-up tasks, run once at the first DOM-ready, in order.
    App(std::shared_ptr<oidc::OIDC> session, std::shared_ptr<file::FileHandler> files, std::vector<Runnable> runnables);

    // Runs the start-up tasks once per process; a call that overlaps the first waits for it. The
    // first also keeps the context and guards the window's close.
    void OnDomReady(const shell::Context& ctx);

    [[nodiscard]] LoggedResponse IsLoggedIn() const;
    void Logout() const;
    [[nodiscard]] bool SetOrganizationUUID(const std::string& uuid) const;
    [[nodiscard]] std::string GetAccessToken() const;
    // True while the session stays but its token cannot be renewed for now; the pages say they reconnect.
    [[nodiscard]] bool IsReconnecting() const;
    [[nodiscard]] std::string GetUserEmail() const;
    [[nodiscard]] std::string GetUserName() const;
    // Where the pages send the web view to sign in (with the start ticket); "" until the callback server serves.
    [[nodiscard]] std::string GetSignInURL() const;
    // Why the sign-in service could not be reached at start-up (it is tried again); "" when nothing failed.
    [[nodiscard]] std::string GetSignInError() const;
    // Milliseconds until the sign-in service is tried again; 0 while no try is planned.
    [[nodiscard]] std::int64_t GetSignInRetry() const;
    // Tries the sign-in service now instead of at the planned time; false when no try is planned.
    [[nodiscard]] bool RetrySignIn() const;
    // The language the pages show ("en", "it", ...), for the few texts the native half shows.
    void SetLanguage(const std::string& code) const;
    [[nodiscard]] bool IsUploading() const;
    [[nodiscard]] std::int64_t TotalMedia() const;
    [[nodiscard]] std::int64_t CurrentMedia() const;
    [[nodiscard]] std::int64_t FailedMedia() const;
    // The current (or last) run as JSON, null when there is none.
    [[nodiscard]] nlohmann::json GetRun() const;
    // A recent run's outcome as JSON, null for an unknown id.
    [[nodiscard]] nlohmann::json GetRunOutcome(const std::string& id) const;
    // Ends the notice of the latest run once it has ended (a run under way stays); always true.
    [[nodiscard]] bool Reset() const;
    // Forgets run `id` once the pages closed its notice; false for a stale id or a run under way.
    [[nodiscard]] bool ResetRun(const std::string& id) const;
    [[nodiscard]] bool CancelRun(const std::string& id) const;
    // The new run's id, "" when refused.
    [[nodiscard]] std::string RetryRun(const std::string& id) const;
    // The journal: an interrupted run to offer (null when none), resuming or discarding it, the
    // last runs, forgetting them all, and whether it is usable.
    [[nodiscard]] nlohmann::json GetResumeOffer() const;
    // The resumed run's id (the same), "" when refused.
    [[nodiscard]] std::string ResumeRun(const std::string& id) const;
    [[nodiscard]] bool DiscardRun(const std::string& id) const;
    [[nodiscard]] nlohmann::json GetHistory() const;
    [[nodiscard]] bool ForgetHistory() const;
    [[nodiscard]] nlohmann::json GetJournalStatus() const;
    void SelectFolder() const;
    // The check of the folder handed over last, as JSON; state "none" before any.
    [[nodiscard]] nlohmann::json GetCheck() const;
    // Cancels the check under way (the pilot closed the drone dialog).
    void CancelCheck() const;
    // Cancels a run under way, waits until its workers have ended, then closes the window.
    void Quit() const;
    // The window's close: keeps it open and tells the pages while a run is under way. UI thread:
    // does not block.
    [[nodiscard]] bool OnCloseRequested() const;

    // The methods as the pages reach them: "app.App.<Method>".
    [[nodiscard]] std::vector<shell::Binding> Bindings() const;

private:
    const std::shared_ptr<oidc::OIDC> session_;
    const std::shared_ptr<file::FileHandler> files_;
    std::vector<Runnable> runnables_;
    std::once_flag once_;
    base::Locked<shell::Context> ctx_;  // set at the first DOM-ready, read by calls on other tasks
};

}  // namespace app
