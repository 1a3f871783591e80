#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/app.hpp"
#include "file/file_handler.hpp"
#include "oidc/oidc.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "zovarez/settings.hpp"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    static app::App application({
        [](const shell::Context& ctx) { return file::Setup(ctx); },
        [](const shell::Context& ctx) { return oidc::Setup(ctx); },
    });

    const bool production = std::string_view(zovarez::settings::kBuildType) == "production";
    shell::gtk::WindowOptions options;
    options.title = zovarez::settings::kProductName;
    options.width = 1024;
    options.height = 768;
    options.background = {27, 38, 54, 1};
    options.assets = {shell::gtk::Assets::Kind::Resource, "/zovarez/dist"};
    options.onDomReady = [](const shell::Context& ctx) { application.OnDomReady(ctx); };
    options.bindings = application.Bindings();
    options.environment = {zovarez::settings::kBuildType, "linux"};
    options.logThreshold = production ? shell::LogLevel::Error : shell::LogLevel::Debug;
    options.developerFeatures = !production;
    if (!production) {
        // Development builds show the pages of the front-end development server (hot reload).
        options.pageOrigin = zovarez::settings::kDevelopmentPageOrigin;
    }
    options.iconResources = {"/zovarez/icons/256.png", "/zovarez/icons/128.png", "/zovarez/icons/64.png",
                             "/zovarez/icons/48.png",  "/zovarez/icons/32.png",  "/zovarez/icons/16.png"};

#ifdef ZOVAREZ_AUTOMATION
    // Test builds only: WebKitWebDriver starts the program with this flag to drive its window.
    if (argc > 1 && std::string_view(argv[1]) == "--automation") options.automation = shell::gtk::Automation::On;
#endif

    if (auto result = shell::gtk::Run(std::move(options)); !result) {
        std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
    }
    // Closing the window ends the process at once: uploads and the callback server end with it.
    std::fflush(stderr);
    std::_Exit(0);
}
