#include "file/file_handler.hpp"

#include "base/escape.hpp"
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
    skippedMedia.store(0);
    skipped_.WithLocked([](std::vector<SkippedEntry>& list) { list.clear(); });
    return true;
}

void FileHandler::SetPauseSettings(PauseSettings settings) {
    pauseSettings_.WithLocked([&](PauseSettings& current) { current = std::move(settings); });
}

void FileHandler::AbortRun() {
    abort_.WithLocked([](std::stop_source& source) { source.request_stop(); });
}

void FileHandler::BeginRun() {
    abort_.WithLocked([](std::stop_source& source) { source = std::stop_source(); });
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
    skippedMedia.store(0);
    skipped_.WithLocked([](std::vector<SkippedEntry>& list) { list.clear(); });
    handling.store(true);
}

std::vector<SkippedEntry> FileHandler::Skipped() const {
    return skipped_.WithLocked([](const std::vector<SkippedEntry>& list) { return list; });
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
    ctx.Debug("Selected folder: " + base::EscapeForLog(payload->Dir));
    ctx.Debug("Selected drone: " + base::EscapeForLog(payload->DroneUUID));
    if (payload->Dir.empty() || payload->DroneUUID.empty()) {
        ctx.Warning("No folder or drone selected");
        return;
    }
    auto handled = handlePath(payload->Dir, payload->DroneUUID);
    if (handled) return;
    if (handled.error().message == kUploadInProgress) {
        ctx.Warning("Upload already in progress, folder not handed over: " + base::EscapeForLog(payload->Dir));
    } else {
        ctx.Error("failed to handle path: " + base::EscapeForLog(handled.error().message));
    }
}

}  // namespace file
