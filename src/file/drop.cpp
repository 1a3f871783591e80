#include "events/drone_select_payload.hpp"
#include "file/file_handler.hpp"

namespace file {

void FileHandler::onFileDrop(int, int, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const shell::Context context = ctx();
    if (!context.Valid()) return;
    // Not examined here: a dropped file that is no folder is refused by the hand-off.
    startCheck(paths.front());
    const events::DroneSelectPayload payload{paths.front(), ""};
    context.shell().Emit(events::kDroneSelect, shell::Values::array({shell::Values(events::ToJson(payload))}));
}

}  // namespace file
