#include "file/upload_worker.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace file {

void uploadWorker::start(std::stop_token ctx, InFlight& inFlight) const {
    while (!ctx.stop_requested()) {
        // Entering the in-flight count inside the take: the file is never counted neither as
        // pending nor as in flight, so the producer cannot see both at zero too early.
        file* item = wq.Dequeue(ctx, [&] { inFlight.Add(); });
        if (item == nullptr) continue;
        handleFile(*item);
        onItemCompleted();
        inFlight.Done();
    }
}

void uploadWorker::handleFile(const file& item) const {
    struct stat info {};
    if (::stat(item.Path.c_str(), &info) != 0) {
        const std::string error = "stat " + std::string(item.Path) + ": " + std::strerror(errno);
        log.Errorf("Error getting file info: %s", error.c_str());
        onItemFailed();
        return;
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (size == 0) {
        log.Debugf("Skipping empty file: %s", item.Path.c_str());
        return;
    }
    const std::string contentType = ContentType(item.Extension);
    log.Debugf("Uploading file: %s (%s) - %lld bytes", item.Path.c_str(), contentType.c_str(),
               static_cast<long long>(size));
    const kavlo::UploadItem upload{std::string(item.Path), contentType, std::string(item.Extension), size,
                                   std::string(item.DroneUUID), std::string(item.TraceID)};
    // No stop token reaches a started file: files under way finish, only the queue stops.
    auto uploaded = mediaUpload(std::stop_token{}, upload);
    if (!uploaded) {
        log.Errorf("Error uploading file: %s", uploaded.error().message.c_str());
        onItemFailed();
    }
}

}  // namespace file
