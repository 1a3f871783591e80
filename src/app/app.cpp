#include "app/app.hpp"

namespace app {

nlohmann::ordered_json ToJson(const LoggedResponse& response) {
    nlohmann::ordered_json json;
    json["Initialized"] = response.Initialized;
    json["Logged"] = response.Logged;
    return json;
}

App::App(std::shared_ptr<oidc::OIDC> session, std::shared_ptr<file::FileHandler> files, std::vector<Runnable> runnables)
    : session_(std::move(session)), files_(std::move(files)), runnables_(std::move(runnables)) {}

void App::OnDomReady(const shell::Context& ctx) {
    // call_once makes overlapping callers wait until the first has run every task.
    std::call_once(once_, [&] {
        for (const auto& runnable : runnables_) {
            if (auto result = runnable(ctx); !result) ctx.Error(result.error().message);
        }
    });
}

// The session counts as there once its callback server serves: before, the pages must not send
// the web view to it.
LoggedResponse App::IsLoggedIn() const {
    if (!session_->Serving()) return {};
    return {true, session_->IsLoggedIn()};
}

void App::Logout() const { session_->Logout(); }

bool App::SetOrganizationUUID(const std::string& uuid) const {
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

bool App::IsUploading() const { return files_->IsHandling(); }

std::int64_t App::TotalMedia() const { return files_->TotalMedia(); }

std::int64_t App::CurrentMedia() const { return files_->CurrentMedia(); }

std::int64_t App::FailedMedia() const { return files_->FailedMedia(); }
bool App::IsPaused() const { return files_->Paused(); }

bool App::Reset() const { return files_->Reset(); }

void App::SelectFolder() const { files_->SelectFolder(); }

std::vector<shell::Binding> App::Bindings() const {
    using Json = nlohmann::json;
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
        none("IsUploading", [](const App& a) { return a.IsUploading(); }),
        none("TotalMedia", [](const App& a) { return a.TotalMedia(); }),
        none("CurrentMedia", [](const App& a) { return a.CurrentMedia(); }),
        none("FailedMedia", [](const App& a) { return a.FailedMedia(); }),
        none("IsPaused", [](const App& a) { return a.IsPaused(); }),
        none("Reset", [](const App& a) { return a.Reset(); }),
        none("SelectFolder", [](const App& a) { a.SelectFolder(); return Json(nullptr); }),
    };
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
