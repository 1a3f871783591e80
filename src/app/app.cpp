#include "app/app.hpp"

#include "file/file_handler.hpp"
#include "oidc/oidc.hpp"

namespace app {

nlohmann::ordered_json ToJson(const LoggedResponse& response) {
    nlohmann::ordered_json json;
    json["Initialized"] = response.Initialized;
    json["Logged"] = response.Logged;
    return json;
}

App::App(std::vector<Runnable> runnables) : runnables_(std::move(runnables)) {}

void App::OnDomReady(const shell::Context& ctx) {
    // call_once makes overlapping callers wait until the first has run every task.
    std::call_once(once_, [&] {
        for (const auto& runnable : runnables_) {
            if (auto result = runnable(ctx); !result) ctx.Error(result.error().message);
        }
    });
}

LoggedResponse App::IsLoggedIn() const {
    const auto session = oidc::Current();
    if (!session) return {};
    return {true, session->IsLoggedIn()};
}

void App::Logout() const {
    if (const auto session = oidc::Current()) session->Logout();
}

bool App::SetOrganizationUUID(const std::string& uuid) const {
    const auto session = oidc::Current();
    if (!session) return false;
    session->SetOrganizationUUID(uuid);
    return true;
}

std::string App::GetAccessToken() const {
    const auto session = oidc::Current();
    return session ? session->GetAccessToken() : std::string();
}

std::string App::GetUserEmail() const {
    const auto session = oidc::Current();
    return session ? session->GetEmail() : std::string();
}

std::string App::GetUserName() const {
    const auto session = oidc::Current();
    return session ? session->GetName() : std::string();
}

bool App::IsUploading() const {
    const auto handler = file::Current();
    return handler && handler->IsHandling();
}

std::int64_t App::TotalMedia() const {
    const auto handler = file::Current();
    return handler ? handler->TotalMedia() : 0;
}

std::int64_t App::CurrentMedia() const {
    const auto handler = file::Current();
    return handler ? handler->CurrentMedia() : 0;
}

std::int64_t App::FailedMedia() const {
    const auto handler = file::Current();
    return handler ? handler->FailedMedia() : 0;
}

bool App::Reset() const {
    if (const auto handler = file::Current()) handler->Reset();
    return true;
}

void App::SelectFolder() const {
    if (const auto handler = file::Current()) handler->SelectFolder();
}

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
        none("GetUserEmail", [](const App& a) { return a.GetUserEmail(); }),
        none("GetUserName", [](const App& a) { return a.GetUserName(); }),
        none("IsUploading", [](const App& a) { return a.IsUploading(); }),
        none("TotalMedia", [](const App& a) { return a.TotalMedia(); }),
        none("CurrentMedia", [](const App& a) { return a.CurrentMedia(); }),
        none("FailedMedia", [](const App& a) { return a.FailedMedia(); }),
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
