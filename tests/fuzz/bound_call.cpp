// What the pages send the native half: a bridge message (a bound call with its arguments, an event
// with its values), run against App's real bindings, and the drone-selection payload on its own.
#include <memory>
#include <string>

#include "app/app.hpp"
#include "events/drone_select_payload.hpp"
#include "file/file_handler.hpp"
#include "input.hpp"
#include "oidc/oidc.hpp"
#include "shell/bridge.hpp"

namespace {

struct Bound {
    std::shared_ptr<file::FileHandler> files = std::make_shared<file::FileHandler>(
        [](std::stop_token, const kavlo::UploadItem&) -> kavlo::UploadResult {
            return tl::unexpected(kavlo::UploadError{kavlo::Step::Create, kavlo::Failure::Permanent, "offline", 1});
        });
    // A session never started (no provider): the calls that need one answer their empty values.
    std::shared_ptr<oidc::OIDC> session = std::make_shared<oidc::OIDC>([] {
        oidc::Options options;
        options.issuer = "http://127.0.0.1:9/realms/test";
        options.clientID = "file-manager";
        options.clientSecret = "fuzz";
        return options;
    }());
    std::shared_ptr<app::App> app = std::make_shared<app::App>(session, files, std::vector<app::Runnable>{});
    shell::Bridge bridge{app->Bindings()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bound bound;
    const std::string_view text = fuzz::Text(data, size);
    (void)events::DecodeDroneSelectPayload(text);

    const auto message = shell::DecodePageMessage(text);
    if (!message) return 0;
    if (message->kind == shell::PageMessage::Kind::Call) {
        // Calls that open a dialog or end the program are not the pages' input to fuzz.
        if (message->name != "app.App.SelectFolder" && message->name != "app.App.Quit") {
            (void)bound.bridge.Call(message->name, message->values);
        }
    } else if (message->kind == shell::PageMessage::Kind::Emit && message->values.is_array()) {
        for (const auto& value : message->values) (void)events::DecodeDroneSelectPayload(value);
    }
    return 0;
}
