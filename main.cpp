// The map of the program: every record and client is built here, in order, and handed what it uses.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "desktop/sleep_inhibitor.hpp"
#include "file/file_handler.hpp"
#include "journal/journal.hpp"
#include "journal/location.hpp"
#include "kavlo/media.hpp"
#include "oidc/oidc.hpp"
#include "platform/environment.hpp"
#include "shell/window.hpp"
#include "zovarez/settings.hpp"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    namespace settings = zovarez::settings;
    const bool production = std::string_view(settings::kBuildType) == "production";
    // Every build shows the embedded pages, unless it was configured for the front-end development
    // server (hot reload) explicitly.
    const std::string pageOrigin = settings::kDevelopmentPages ? settings::kDevelopmentPageOrigin : std::string(shell::PageOrigin());

    // 1. The window: the shell that serves the pages and runs every task.
    shell::WindowOptions window;
    window.title = settings::kProductName;
    window.width = 1024;
    window.height = 768;
    window.background = {27, 38, 54, 1};
    window.assets = {shell::Assets::Kind::Resource, "/zovarez/dist"};
    window.pageOrigin = pageOrigin;
    window.environment = {settings::kBuildType, std::string(shell::Platform())};
    window.logThreshold = production ? shell::LogLevel::Error : shell::LogLevel::Debug;
    window.developerFeatures = !production;
    // The pages talk to the GraphQL API and the policies; the media API and the provider are listed
    // because the settings may put them on their own origins.
    window.services = {settings::kGraphqlUrl, settings::kPolicyUrl, settings::kMediaApiUrl, settings::kOidcIssuer};
    window.applicationId = settings::kApplicationId;
    window.iconResources = {"/zovarez/icons/256.png", "/zovarez/icons/128.png", "/zovarez/icons/64.png",
                            "/zovarez/icons/48.png",  "/zovarez/icons/32.png",  "/zovarez/icons/16.png"};
#ifdef ZOVAREZ_AUTOMATION
    // Test builds only: WebKitWebDriver starts the program with this flag to drive its window.
    if (argc > 1 && std::string_view(argv[1]) == "--automation") window.automation = shell::Automation::On;
#endif

    // 2. The session: sign-in through the callback server, the live token, the organization.
    oidc::Options sessionOptions = oidc::DefaultOptions();
    sessionOptions.pageOrigin = pageOrigin;  // where a finished sign-in sends the web view
    const auto session = std::make_shared<oidc::OIDC>(std::move(sessionOptions));

    // 3. The media API client, authorising every request with the session's token and organization.
    kavlo::Settings media;
    media.baseURL = settings::kMediaApiUrl;
    media.newRequest = [session](std::string method, std::string url, std::optional<std::string> body) {
        return session->NewRequest(std::move(method), std::move(url), std::move(body));
    };
    const auto client = std::make_shared<const kavlo::Client>(std::move(media));

    // 4. The upload state: intake, scan and the upload run, whose workers send files through the client.
    const auto files = std::make_shared<file::FileHandler>(
        [client](std::stop_token stop, const kavlo::UploadItem& item) { return client->MediaUpload(std::move(stop), item); });
    //    A hand-off needs someone signed in: without a token every file would fail. Without an
    //    organization the requests simply carry none (pilots who fly for themselves).
    files->SetHandOffCheck([session]() -> std::optional<file::HandOffRefusal> {
        if (!session->IsLoggedIn()) return file::HandOffRefusal{std::string(file::reason::kNotSignedIn), "not signed in"};
        return std::nullopt;
    });
    //    Runs are recorded in the journal, filed under the signed-in user and organization, so that an
    //    interrupted run resumes and a folder handed over again skips what arrived. Whatever state
    //    the journal is in, uploads go on (FileHandler logs it once it has the shell).
    const auto environment = [](std::string_view name) { return platform::EnvironmentVariable(name); };
    std::shared_ptr<journal::Journal> uploadJournal;
    if (auto path = journal::DefaultPath(environment)) {
        uploadJournal = journal::Journal::Open(*path);
        uploadJournal->PruneFinished();
    } else {
        files->SetJournalOff(path.error().message);  // logged through the shell's logger by Setup
    }
    files->SetJournal(uploadJournal, [session]() -> std::optional<file::JournalIdentity> {
        if (!session->IsLoggedIn()) return std::nullopt;
        return file::JournalIdentity{session->GetEmail(), session->GetOrganizationUUID()};
    });
    //    Each folder handed over is checked while the pilot picks the drone.
    files->EnableChecks();
    //    The machine stays awake while a run lasts.
    const auto inhibitor = std::make_shared<desktop::SleepInhibitor>();
    //    The desktop lists the reason in the language the pages show.
    files->SetKeepAwake([inhibitor, session](const shell::Context& ctx) -> std::shared_ptr<void> {
        return inhibitor->Inhibit(ctx, desktop::UploadReason(session->Language()));
    });

    // 5. The bound object, holding both records; its start-up tasks run at the first DOM-ready,
    //    once the shell's context exists: the intake first, then the sign-in.
    static app::App application(session, files, {
        [files](const shell::Context& ctx) { return files->Setup(ctx); },
        [session](const shell::Context& ctx) { return session->Setup(ctx); },
    });
    window.onDomReady = [](const shell::Context& ctx) { application.OnDomReady(ctx); };
    window.bindings = application.Bindings();

    if (auto result = shell::RunWindow(std::move(window)); !result) {
        std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
    }
    // The window is closed: a run under way was cancelled first (App's Quit, after the pages asked);
    // the callback server ends with the process.
    std::fflush(stderr);
    std::_Exit(0);
}
