#include "file/file_handler.hpp"

#include "events/drone_select_payload.hpp"
#include "kavlo/media.hpp"

namespace file {
namespace {

// Published once complete: App's readers on other tasks see no record or a whole one.
std::atomic<std::shared_ptr<FileHandler>> current;

}  // namespace

FileHandler::FileHandler(shell::Context ctx) : FileHandler(ctx, &kavlo::MediaUpload) {}

FileHandler::FileHandler(shell::Context ctx, MediaUploadFunction mediaUpload)
    : ctx_(ctx), mediaUpload_(std::move(mediaUpload)) {}

bool FileHandler::Reset() {
    handling.store(false);
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
    return true;
}

shell::Context FileHandler::ctx() const {
    std::lock_guard lock(mutex_);
    return ctx_;
}

void FileHandler::SetContext(shell::Context ctx) {
    std::lock_guard lock(mutex_);
    ctx_ = ctx;
}

void FileHandler::SetMediaUpload(MediaUploadFunction mediaUpload) {
    std::lock_guard lock(mutex_);
    mediaUpload_ = std::move(mediaUpload);
}

void FileHandler::SetQueueObserver(std::function<void(std::int64_t)> observer) {
    std::lock_guard lock(mutex_);
    queueObserver_ = std::move(observer);
}

std::shared_ptr<FileHandler> Current() { return current.load(std::memory_order_acquire); }

base::Result<void> Setup(const shell::Context& ctx) {
    auto handler = Current();
    if (handler) {
        handler->SetContext(ctx);
    } else {
        handler = std::make_shared<FileHandler>(ctx);
        current.store(handler, std::memory_order_release);
    }
    if (!ctx.Valid()) return base::Ok();
    ctx.shell().OnFileDrop([handler](int x, int y, const std::vector<std::string>& paths) {
        handler->onFileDrop(x, y, paths);
    });
    ctx.shell().Listen(events::kDroneSelected, [ctx](const shell::Values& values) { onDroneSelected(ctx, values); });
    return base::Ok();
}

void onDroneSelected(const shell::Context& ctx, const shell::Values& values) {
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
    const auto handler = Current();
    if (!handler) return;
    // A second hand-off beside a running one would reset and share its counters.
    if (!handler->TryBeginHandOff()) {
        ctx.Warning("Upload already in progress, folder not handed over: " + payload->Dir);
        return;
    }
    auto handled = handler->handlePath(payload->Dir, payload->DroneUUID);
    handler->EndHandOff();
    if (!handled) ctx.Error("failed to handle path: " + handled.error().message);
}

}  // namespace file
