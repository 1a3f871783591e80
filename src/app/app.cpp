/*
 * Answers the calls of the pages by passing them to the session and the upload state and turning
 * the results into JSON. Bindings wraps the methods in handlers that decode the argument and
 * encode the answer, and the ToJson functions fix the field names the pages read. OnDomReady has
 * to run before the window can be reached: it stores the shell context that Quit and
 * OnCloseRequested later copy out of a lock. Closing during a run takes two steps:
 * OnCloseRequested keeps the window open and tells the pages, then Quit stops the run and closes
 * it.
 */
#include "app/app.hpp"

namespace app {

// These keys start with capitals, unlike those of the other conversions here, and the pages read
// them as spelled. Insertion order shows only to direct users of ToJson: App::IsLoggedIn's binding
// converts to nlohmann::json, whose objects sort their keys.
nlohmann::ordered_json ToJson(const LoggedResponse& response) {
    nlohmann::ordered_json json;
    json["Initialized"] = response.Initialized;
    json["Logged"] = response.Logged;
    return json;
}

// The state goes out as a name, not as the enum's number, so reordering the enum does not change
// what the pages receive.
nlohmann::ordered_json ToJson(const file::RunView& run) {
    nlohmann::ordered_json json;
    json["id"] = run.ID;
    json["state"] = file::RunStateName(run.State);
    json["reason"] = run.Reason;
    json["detail"] = run.Detail;
    json["folder"] = run.Folder;
    json["total"] = run.Total;
    json["current"] = run.Current;
    json["failed"] = run.Failed;
    json["skipped"] = run.Skipped;
    json["totalBytes"] = run.TotalBytes;
    json["sentBytes"] = run.SentBytes;
    json["refusals"] = run.Refusals;
    json["lastRefusal"] = run.LastRefusal;
    json["alreadyUploaded"] = run.AlreadyUploaded;
    json["resumable"] = run.Resumable;
    return json;
}

nlohmann::ordered_json ToJson(const file::RunOutcome& outcome) {
    nlohmann::ordered_json json;
    json["id"] = outcome.ID;
    json["state"] = file::RunStateName(outcome.State);
    json["folder"] = outcome.Folder;
    json["total"] = outcome.Total;
    json["uploaded"] = outcome.Uploaded;
    // ordered_json stores its members in a vector, so adding a key can move the values and leave
    // this reference dangling. The array is therefore filled before json["failed"] is added; the
    // same holds for `failed` and the keys after it.
    auto& skipped = json["skipped"] = nlohmann::ordered_json::array();
    for (const auto& entry : outcome.Skipped) {
        // A list of pairs that each begin with a string becomes an object, so an entry reads as
        // path and reason, not as nested arrays.
        skipped.push_back({{"path", entry.Path}, {"reason", file::SkipKindName(entry.Kind)}});
    }
    auto& failed = json["failed"] = nlohmann::ordered_json::array();
    for (const auto& entry : outcome.Failed) {
        failed.push_back({{"path", entry.Path},
                          {"step", entry.Step},
                          {"cause", entry.Cause},
                          {"code", entry.Code},
                          {"status", entry.Status}});
    }
    json["notUploaded"] = outcome.NotUploaded;
    json["alreadyUploaded"] = outcome.AlreadyUploaded;
    return json;
}

nlohmann::ordered_json ToJson(const file::ResumeOffer& offer) {
    nlohmann::ordered_json json;
    json["id"] = offer.ID;
    json["folder"] = offer.Folder;
    json["folderName"] = offer.FolderName;
    json["drone"] = offer.Drone;
    json["files"] = offer.Files;
    json["uploaded"] = offer.Uploaded;
    json["missing"] = offer.Missing;
    return json;
}

namespace {

// Counts from the epoch of journal::Clock and drops the fraction: 1,500,999 microseconds give
// 1500.
std::int64_t Milliseconds(journal::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

nlohmann::ordered_json ToJson(const file::HistoryEntry& entry) {
    const journal::RunSummary& run = entry.Run;
    nlohmann::ordered_json json;
    json["id"] = run.id.text();
    json["folder"] = run.topFolder;
    json["folderName"] = entry.FolderName;
    json["drone"] = run.drone;
    json["organization"] = run.organization;
    json["startedAt"] = Milliseconds(run.startedAt);
    // A run without an end time gives null, not 0, which would read as a real moment. Both
    // branches are wrapped so that the conditional has one type.
    json["endedAt"] = run.endedAt ? nlohmann::ordered_json(Milliseconds(*run.endedAt)) : nlohmann::ordered_json(nullptr);
    json["files"] = run.files;
    json["uploaded"] = run.uploaded;
    json["skipped"] = run.skipped;
    json["failed"] = run.failed;
    json["state"] = journal::ToText(run.state);
    json["action"] = entry.Action;
    return json;
}

nlohmann::ordered_json ToJson(const journal::Status& status) {
    nlohmann::ordered_json json;
    // There is no default: a mode added to the enum needs its own case, or the "mode" key is
    // absent from the answer.
    switch (status.mode) {
        case journal::Mode::On: json["mode"] = "on"; break;
        case journal::Mode::ReadOnly: json["mode"] = "read-only"; break;
        case journal::Mode::Off: json["mode"] = "off"; break;
    }
    // A reason is passed on only for the two limited modes; with the journal on it is blank even
    // if the status carries one.
    json["reason"] = status.mode == journal::Mode::On ? std::string() : status.reason;
    return json;
}

// Only stores what it is given. The tasks wait for OnDomReady, because they need a shell context.
App::App(std::shared_ptr<oidc::OIDC> session, std::shared_ptr<file::FileHandler> files, std::vector<Runnable> runnables)
    : session_(std::move(session)), files_(std::move(files)), runnables_(std::move(runnables)) {}

// Later calls return without effect, and their context is ignored. A start-up task must not call
// this method itself, since re-entering call_once on the same flag deadlocks.
void App::OnDomReady(const shell::Context& ctx) {
    // call_once makes overlapping callers wait until the first has run every task.
    std::call_once(once_, [&] {
        // Kept before the tasks run, so that a close or a Quit arriving while one is still working
        // already finds the context.
        ctx_.WithLocked([&](shell::Context& kept) { kept = ctx; });
        // The handler captures `this`, so the App has to outlive the window; main makes it static
        // for that.
        if (ctx.Valid()) ctx.shell().OnCloseRequest([this] { return OnCloseRequested(); });
        for (const auto& runnable : runnables_) {
            // A failed task is logged and the next one still runs: a failing upload set-up does
            // not prevent the sign-in set-up.
            if (auto result = runnable(ctx); !result) ctx.Error(result.error().message);
        }
    });
}

// The session counts as there once its callback server serves: before, the pages must not send
// the web view to it.
LoggedResponse App::IsLoggedIn() const {
    // Gives {false, false}, which the pages can tell from {true, false}: the first means not ready
    // yet, the second ready but signed out.
    if (!session_->Serving()) return {};
    return {true, session_->IsLoggedIn()};
}

void App::Logout() const { session_->Logout(); }

bool App::SetOrganizationUUID(const std::string& uuid) const {
    // Before the callback server serves, the value is dropped, not kept for later; on false the
    // caller has to send it again.
    if (!session_->Serving()) return false;
    session_->SetOrganizationUUID(uuid);
    return true;
}

std::string App::GetAccessToken() const { return session_->GetAccessToken(); }

bool App::IsReconnecting() const { return session_->Reconnecting(); }

std::string App::GetUserEmail() const { return session_->GetEmail(); }

std::string App::GetUserName() const { return session_->GetName(); }

std::string App::GetSignInURL() const { return session_->SignInURL(); }

std::string App::GetSignInError() const { return session_->SignInError(); }

// count() strips the unit, so the milliseconds promised to the pages depend on the duration type
// SignInRetry returns.
std::int64_t App::GetSignInRetry() const { return session_->SignInRetry().count(); }

bool App::RetrySignIn() const { return session_->RetrySignInNow(); }

void App::SetLanguage(const std::string& code) const { session_->SetLanguage(code); }

bool App::IsUploading() const { return files_->IsHandling(); }

std::int64_t App::TotalMedia() const { return files_->TotalMedia(); }

std::int64_t App::CurrentMedia() const { return files_->CurrentMedia(); }

std::int64_t App::FailedMedia() const { return files_->FailedMedia(); }

// Carries the figures of one RunView. Calling TotalMedia, CurrentMedia and FailedMedia instead
// takes three calls, between which the run can move on.
nlohmann::json App::GetRun() const {
    const auto run = files_->GetRun();
    return run ? nlohmann::json(ToJson(*run)) : nlohmann::json(nullptr);
}

nlohmann::json App::GetRunOutcome(const std::string& id) const {
    const auto outcome = files_->GetRunOutcome(id);
    return outcome ? nlohmann::json(ToJson(*outcome)) : nlohmann::json(nullptr);
}

// Takes no id, so it acts on whichever run is the latest when the call arrives; ResetRun names its
// run and cannot hit a newer one.
bool App::Reset() const {
    files_->ResetLatest();
    return true;
}

bool App::ResetRun(const std::string& id) const { return files_->Reset(id); }

bool App::CancelRun(const std::string& id) const { return files_->CancelRun(id); }

std::string App::RetryRun(const std::string& id) const { return files_->RetryRun(id); }

nlohmann::json App::GetResumeOffer() const {
    const auto offer = files_->GetResumeOffer();
    return offer ? nlohmann::json(ToJson(*offer)) : nlohmann::json(nullptr);
}

std::string App::ResumeRun(const std::string& id) const { return files_->ResumeRun(id); }

bool App::DiscardRun(const std::string& id) const { return files_->DiscardRun(id); }

// With no entries the answer is an empty array, never null, and entries keep the order the file
// handler gives them.
nlohmann::json App::GetHistory() const {
    nlohmann::json history = nlohmann::json::array();
    for (const auto& entry : files_->GetHistory()) history.push_back(nlohmann::json(ToJson(entry)));
    return history;
}

bool App::ForgetHistory() const { return files_->ForgetHistory(); }

nlohmann::json App::GetJournalStatus() const { return ToJson(files_->JournalStatus()); }

void App::SelectFolder() const { files_->SelectFolder(); }

nlohmann::json App::GetCheck() const { return ToJson(files_->CheckStatus()); }

void App::CancelCheck() const { files_->CancelCheck(); }

// The run has to end before the window does: once RunWindow returns, main leaves through _Exit,
// which would cut off workers still sending. The wait blocks, so this does not belong on the UI
// thread.
void App::Quit() const {
    files_->CancelAndWait();
    // The context is copied out so that the lock is free again before the shell is called. Before
    // the first DOM-ready the copy is not valid, and only the cancelling takes effect.
    const auto ctx = ctx_.WithLocked([](const shell::Context& kept) { return kept; });
    if (ctx.Valid()) ctx.shell().Quit();
}

bool App::OnCloseRequested() const {
    // False lets the window close at once; true, below, keeps it open until the pages call Quit.
    if (!files_->IsHandling()) return false;
    const auto ctx = ctx_.WithLocked([](const shell::Context& kept) { return kept; });
    if (ctx.Valid()) ctx.shell().Emit(kCloseRequested, nlohmann::json::array());
    return true;
}

// A method is reachable from the pages only if it is listed here, under the exact name they use.
// The handlers capture `this`, so they must not outlive the App.
std::vector<shell::Binding> App::Bindings() const {
    using Json = nlohmann::json;
    // Wraps a method without arguments; the 0 is its argument count. Json(...) needs its
    // parentheses, since braces could wrap the value in an array. Void methods return
    // Json(nullptr), so the pages receive null.
    const auto none = [this](std::string name, auto method) {
        return shell::Binding{"app.App." + std::move(name), 0,
                              [this, method](const Json&) -> base::Result<Json> { return Json(method(*this)); }};
    };
    std::vector<shell::Binding> bindings{
        none("IsLoggedIn", [](const App& a) { return Json(ToJson(a.IsLoggedIn())); }),
        none("Logout", [](const App& a) { a.Logout(); return Json(nullptr); }),
        none("GetAccessToken", [](const App& a) { return a.GetAccessToken(); }),
        none("IsReconnecting", [](const App& a) { return a.IsReconnecting(); }),
        none("GetUserEmail", [](const App& a) { return a.GetUserEmail(); }),
        none("GetUserName", [](const App& a) { return a.GetUserName(); }),
        none("GetSignInURL", [](const App& a) { return a.GetSignInURL(); }),
        none("GetSignInError", [](const App& a) { return a.GetSignInError(); }),
        none("GetSignInRetry", [](const App& a) { return a.GetSignInRetry(); }),
        none("RetrySignIn", [](const App& a) { return a.RetrySignIn(); }),
        none("IsUploading", [](const App& a) { return a.IsUploading(); }),
        none("TotalMedia", [](const App& a) { return a.TotalMedia(); }),
        none("CurrentMedia", [](const App& a) { return a.CurrentMedia(); }),
        none("FailedMedia", [](const App& a) { return a.FailedMedia(); }),
        none("Reset", [](const App& a) { return a.Reset(); }),
        none("GetRun", [](const App& a) { return a.GetRun(); }),
        none("GetResumeOffer", [](const App& a) { return a.GetResumeOffer(); }),
        none("GetHistory", [](const App& a) { return a.GetHistory(); }),
        none("ForgetHistory", [](const App& a) { return a.ForgetHistory(); }),
        none("GetJournalStatus", [](const App& a) { return a.GetJournalStatus(); }),
        none("SelectFolder", [](const App& a) { a.SelectFolder(); return Json(nullptr); }),
        none("GetCheck", [](const App& a) { return a.GetCheck(); }),
        none("CancelCheck", [](const App& a) { a.CancelCheck(); return Json(nullptr); }),
        none("Quit", [](const App& a) { a.Quit(); return Json(nullptr); }),
    };
    // Methods of one text argument (a run id).
    const auto text = [this](std::string name, auto method) {
        // `name` is copied into the handler, not moved, because the binding's own name uses it too
        // and the error message needs it at each failed call.
        return shell::Binding{"app.App." + name, 1, [this, name, method](const Json& arguments) -> base::Result<Json> {
                                  // Expects an array with at least one element: at(0) throws on an
                                  // empty one.
                                  const Json& value = arguments.at(0);
                                  // Checked first because get<std::string>() throws on another
                                  // type. Passing 5 to RetryRun answers "cannot decode number into
                                  // string argument of RetryRun".
                                  if (!value.is_string()) {
                                      return base::Fail(std::string("cannot decode ") + value.type_name() +
                                                        " into string argument of " + name);
                                  }
                                  return Json(method(*this, value.get<std::string>()));
                              }};
    };
    bindings.push_back(text("GetRunOutcome", [](const App& a, const std::string& id) { return a.GetRunOutcome(id); }));
    bindings.push_back(text("ResetRun", [](const App& a, const std::string& id) { return a.ResetRun(id); }));
    bindings.push_back(text("CancelRun", [](const App& a, const std::string& id) { return a.CancelRun(id); }));
    bindings.push_back(text("RetryRun", [](const App& a, const std::string& id) { return a.RetryRun(id); }));
    bindings.push_back(text("ResumeRun", [](const App& a, const std::string& id) { return a.ResumeRun(id); }));
    bindings.push_back(text("DiscardRun", [](const App& a, const std::string& id) { return a.DiscardRun(id); }));
    // Here the text is a language code, not a run id; the decoding is the same.
    bindings.push_back(text("SetLanguage", [](const App& a, const std::string& code) {
        a.SetLanguage(code);
        return Json(nullptr);
    }));
    // Decodes like `text` above. A session that is not serving yet gives the value false, while a
    // wrong argument type gives an error.
    bindings.push_back(shell::Binding{"app.App.SetOrganizationUUID", 1, [this](const Json& arguments) -> base::Result<Json> {
                                          const Json& uuid = arguments.at(0);
                                          if (!uuid.is_string()) {
                                              return base::Fail(std::string("cannot decode ") + uuid.type_name() +
                                                                " into string argument of SetOrganizationUUID");
                                          }
                                          return Json(SetOrganizationUUID(uuid.get<std::string>()));
                                      }});
    return bindings;
}

}  // namespace app
