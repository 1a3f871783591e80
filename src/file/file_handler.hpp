#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "file/link_state.hpp"
#include "file/types.hpp"
#include "kavlo/media.hpp"
#include "shell/shell.hpp"
#include "workingqueue/working_queue.hpp"

namespace file {

// Uploads one file (the media client's MediaUpload in the program). A stop request may cut the
// file short.
using MediaUploadFunction = std::function<kavlo::UploadResult(std::stop_token stop, const kavlo::UploadItem& item)>;
// Told by the producer after each file it queued, with the queue's length then (tests observe the
// order and the bound).
using QueueObserver = std::function<void(const file& queued, std::int64_t length)>;

inline constexpr int kWorkers = 4;
inline constexpr std::size_t kQueueCapacity = 20;

// The error of a hand-off refused because another one runs.
inline constexpr std::string_view kUploadInProgress = "upload already in progress";

// The one upload-state record of the process. The flag and the counters are atomics: the pages
// poll them through App on other tasks while a hand-off writes them. Only the hand-off writes them
// (and Reset); one hand-off runs at a time.
class FileHandler : public std::enable_shared_from_this<FileHandler> {
public:
    // `mediaUpload` is where the workers send files. The context comes with Setup, or here when
    // the shell exists before the record (tests, tools).
    explicit FileHandler(MediaUploadFunction mediaUpload, shell::Context ctx = {}, QueueObserver queueObserver = {});

    // Start-up task: takes the shell's context, registers the file-drop callback and the
    // DRONE_SELECTED listener. Always succeeds. The record must be owned by a shared_ptr: the
    // listeners keep it alive.
    [[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);

    [[nodiscard]] bool IsHandling() const { return handling.load(); }
    [[nodiscard]] std::int64_t CurrentMedia() const { return currentMedia.load(); }
    [[nodiscard]] std::int64_t TotalMedia() const { return totalMedia.load(); }
    [[nodiscard]] std::int64_t FailedMedia() const { return failedMedia.load(); }
    // Files of the current run that were not sent because they were empty; they still advance
    // CurrentMedia.
    [[nodiscard]] std::int64_t SkippedMedia() const { return skippedMedia.load(); }
    // The entries of the current (or last) hand-off that were not uploaded: those the scan passed
    // over, then the empty files as the workers meet them. A copy, safe to take during a run.
    [[nodiscard]] std::vector<SkippedEntry> Skipped() const;
    // True while the current run waits for a service it cannot reach: no file is taken meanwhile.
    [[nodiscard]] bool Paused() const { return paused_.load(); }
    // How runs wait for an unreachable service; taken by each run when it starts.
    void SetPauseSettings(PauseSettings settings);
    // Clears the flag and the counters; always true.
    bool Reset();
    // Ends the current run at once: no file is taken any more, and transfers and waits under way
    // are cut short (those files count as failed). Callable from any task; an abort before a
    // hand-off has begun is not kept, and a later hand-off is not affected.
    void AbortRun();

    // The folder dialog, then DRONE_SELECT with the chosen folder. Blocks the calling task until the
    // dialog closes.
    void SelectFolder();
    // Files dropped on the window: DRONE_SELECT with the first path.
    void onFileDrop(int x, int y, const std::vector<std::string>& paths);
    // The DRONE_SELECTED listener's work; runs the hand-off on the calling task.
    void onDroneSelected(const shell::Values& values);

    // One hand-off: scans `path` and uploads its tree; returns when the run has ended. Callable from
    // any task; while one runs, another is refused at once with kUploadInProgress.
    [[nodiscard]] base::Result<void> handlePath(const std::string& path, const std::string& droneUUID);
    // The scan of one directory into `into`, descending into sub-directories. Links, devices, pipes
    // and sockets inside it, and sub-folders that cannot be listed, are passed over and added to
    // `skipped` (when given) with paths relative to `path`; only `path` itself failing to list is an
    // error. Touches no state of the record: callable beside a running hand-off.
    [[nodiscard]] base::Result<void> handleDir(std::string_view path, folder& into, std::string_view droneUUID,
                                               std::vector<SkippedEntry>* skipped = nullptr) const;
    // Accepts (appends to `into`) or skips one regular file. Never fails.
    base::Result<void> handleFile(std::string_view path, folder& into, std::string_view droneUUID) const;

private:
    // The upload run of a scanned tree with kWorkers workers; success once every file was dealt with.
    [[nodiscard]] base::Result<void> uploadTree(folder& top);
    // Queue a folder's files, those of its sub-folders first. False when `stop` ended the queuing.
    bool uploadDir(folder& dir, workingqueue::WorkingQueue<file>& queue, std::stop_token stop);
    bool uploadFile(file& item, workingqueue::WorkingQueue<file>& queue, std::stop_token stop);
    // A new run: raises the flag with every counter at zero. The one place counters start over.
    void BeginRun();
    [[nodiscard]] shell::Context ctx() const;

    const MediaUploadFunction mediaUpload_;
    const QueueObserver queueObserver_;
    base::Locked<shell::Context> ctx_;  // Setup may give a new context while tasks read it
    std::atomic<bool> handOff_{false};  // one hand-off at a time: a second would reset and share the counters

    std::atomic<bool> handling{false};
    std::atomic<std::int64_t> currentMedia{0};
    std::atomic<std::int64_t> totalMedia{0};
    // Files of the current run whose upload failed or that could not be examined when their turn came.
    std::atomic<std::int64_t> failedMedia{0};
    std::atomic<std::int64_t> skippedMedia{0};
    std::atomic<bool> paused_{false};
    base::Locked<PauseSettings> pauseSettings_;  // a tool or test may set them beside a poller
    // The current run's abort; replaced by each new run under the lock, so that AbortRun never
    // stops a source that a run is being given.
    base::Locked<std::stop_source> abort_;
    // Written by the hand-off's scan and its workers, read by pollers on other tasks.
    base::Locked<std::vector<SkippedEntry>> skipped_;
};

}  // namespace file
