#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "file/types.hpp"
#include "shell/shell.hpp"
#include "workingqueue/working_queue.hpp"

namespace file {

// Uploads one file (the media API client's MediaUpload): context, path, content type, extension,
// size, drone UUID, trace identifier.
using MediaUploadFunction =
    std::function<base::Result<void>(std::stop_token ctx, const std::string& path, const std::string& contentType,
                                     const std::string& extension, std::int64_t size, const std::string& droneUUID,
                                     const std::string& traceID)>;

inline constexpr int kWorkers = 4;
inline constexpr std::size_t kQueueCapacity = 20;

// The one upload-state record of the process. The flag and the counters are atomics: the pages
// poll them through App on other tasks while a hand-off writes them.
class FileHandler {
public:
    explicit FileHandler(shell::Context ctx);
    FileHandler(shell::Context ctx, MediaUploadFunction mediaUpload);

    [[nodiscard]] bool IsHandling() const { return handling.load(); }
    [[nodiscard]] std::int64_t CurrentMedia() const { return currentMedia.load(); }
    [[nodiscard]] std::int64_t TotalMedia() const { return totalMedia.load(); }
    [[nodiscard]] std::int64_t FailedMedia() const { return failedMedia.load(); }
    // Clears the flag and the counters; always true.
    bool Reset();

    // The folder dialog, then DRONE_SELECT with the chosen folder. Blocks the calling task until the
    // dialog closes.
    void SelectFolder();
    // Files dropped on the window: DRONE_SELECT with the first path.
    void onFileDrop(int x, int y, const std::vector<std::string>& paths);

    // One hand-off: scans `path` and uploads its tree; returns when the run has ended. Callable from
    // any task; the intake lets only one run at a time (see TryBeginHandOff).
    [[nodiscard]] base::Result<void> handlePath(const std::string& path, const std::string& droneUUID);
    // The scan of one directory into `into`, descending into sub-directories.
    [[nodiscard]] base::Result<void> handleDir(std::string_view path, folder& into, std::string_view droneUUID);
    // Accepts (appends to `into`) or skips one regular file. Never fails.
    base::Result<void> handleFile(std::string_view path, folder& into, std::string_view droneUUID);
    // The upload run of a scanned tree with kWorkers workers; success once every file was dealt with.
    [[nodiscard]] base::Result<void> uploadTree(folder& top);
    // Queue a folder's files, those of its sub-folders first. False when `stop` ended the queuing.
    bool uploadDir(folder& dir, workingqueue::WorkingQueue<file>& queue, std::stop_token stop = {});
    bool uploadFile(file& item, workingqueue::WorkingQueue<file>& queue, std::stop_token stop = {});

    // Marks a hand-off as running; false if one already is. EndHandOff releases it.
    [[nodiscard]] bool TryBeginHandOff() { return !handOff_.exchange(true); }
    void EndHandOff() { handOff_.store(false); }

    [[nodiscard]] shell::Context ctx() const;
    void SetContext(shell::Context ctx);
    // Where the workers send files (tests and tools point it elsewhere). Takes effect at the next run.
    void SetMediaUpload(MediaUploadFunction mediaUpload);
    // Called by the producer after each file it queued, with the queue's length (tests observe the bound).
    void SetQueueObserver(std::function<void(std::int64_t length)> observer);

    std::atomic<bool> handling{false};
    std::atomic<std::int64_t> currentMedia{0};
    std::atomic<std::int64_t> totalMedia{0};
    // Files of the current run whose upload failed or that could not be examined when their turn came.
    std::atomic<std::int64_t> failedMedia{0};

private:
    mutable std::mutex mutex_;  // guards ctx_, mediaUpload_ and queueObserver_ (Setup may replace ctx_ meanwhile)
    shell::Context ctx_;
    MediaUploadFunction mediaUpload_;
    std::function<void(std::int64_t)> queueObserver_;
    std::atomic<bool> handOff_{false};
};

// The published record, or nullptr before Setup created it.
[[nodiscard]] std::shared_ptr<FileHandler> Current();

// Start-up task: creates the record (or gives it the new context), registers the file-drop callback
// and the DRONE_SELECTED listener. Always succeeds.
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);

// The DRONE_SELECTED listener's work, logging on `ctx`; runs the hand-off on the calling task.
void onDroneSelected(const shell::Context& ctx, const shell::Values& values);

}  // namespace file
