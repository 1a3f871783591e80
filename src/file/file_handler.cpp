#include "file/file_handler.hpp"

#include "events/drone_select_payload.hpp"

namespace file {

FileHandler::FileHandler(MediaUploadFunction mediaUpload, shell::Context ctx, QueueObserver queueObserver)
    : mediaUpload_(std::move(mediaUpload)), queueObserver_(std::move(queueObserver)), ctx_(ctx) {}

base::Result<void> FileHandler::Setup(const shell::Context& ctx) {
    ctx_.WithLocked([&](shell::Context& current) { current = ctx; });
    if (!ctx.Valid()) return base::Ok();
    auto self = shared_from_this();
    ctx.shell().OnFileDrop([self](int x, int y, const std::vector<std::string>& paths) { self->onFileDrop(x, y, paths); });
    ctx.shell().Listen(events::kDroneSelected, [self](const shell::Values& values) { self->onDroneSelected(values); });
    return base::Ok();
}

bool FileHandler::Reset() {
    handling.store(false);
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
    return true;
}

void FileHandler::BeginRun() {
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
    handling.store(true);
}

shell::Context FileHandler::ctx() const {
    return ctx_.WithLocked([](const shell::Context& current) { return current; });
}

void FileHandler::onDroneSelected(const shell::Values& values) {
    const shell::Context ctx = this->ctx();
    if (!values.is_array() || values.empty()) {
        ctx.Warning("No folder or drone selected");
        return;
    }
    std::string text;
    try {
        text = values.front().dump();
    } catch (const nlohmann::json::exception& error) {
        ctx.Error(std::string("failed to marshal payload: ") + error.what());
        return;
    }
    auto payload = events::DecodeDroneSelectPayload(std::string_view(text));
    if (!payload) {
        ctx.Error("invalid payload: " + payload.error().message);
        return;
    }
    ctx.Debug("Selected folder: " + payload->Dir);
    ctx.Debug("Selected drone: " + payload->DroneUUID);
    if (payload->Dir.empty() || payload->DroneUUID.empty()) {
        ctx.Warning("No folder or drone selected");
        return;
    }
    auto handled = handlePath(payload->Dir, payload->DroneUUID);
    if (handled) return;
    if (handled.error().message == kUploadInProgress) {
        ctx.Warning("Upload already in progress, folder not handed over: " + payload->Dir);
    } else {
        ctx.Error("failed to handle path: " + handled.error().message);
    }
}

}  // namespace file
