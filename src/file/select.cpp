/*
 * Asks for a folder through the shell's dialog, starts the check of the chosen one, then emits the
 * choice as an event. A dialog error or an empty choice is logged and ends it there.
 */
#include "base/escape.hpp"
#include "events/drone_select_payload.hpp"
#include "file/file_handler.hpp"

namespace file {

void FileHandler::SelectFolder() {
    const shell::Context context = ctx();
    if (!context.Valid()) return;
    auto chosen = context.shell().OpenDirectoryDialog("Select a folder");
    if (!chosen) {
        context.Error(base::EscapeForLog(chosen.error().message));
        return;
    }
    if (chosen->empty()) {
        context.Info("No folder selected");
        return;
    }
    context.Info("Selected folder: " + base::EscapeForLog(*chosen));
    startCheck(*chosen);
    const events::DroneSelectPayload payload{*chosen, ""};
    context.shell().Emit(events::kDroneSelect, shell::Values::array({shell::Values(events::ToJson(payload))}));
}

}  // namespace file
