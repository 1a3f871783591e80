#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.hpp"
#include "file/run_journal.hpp"
#include "file/types.hpp"

namespace file {

// Where a run stands, as the pages read it ("scanning", ...).
// Paused: uploading, but waiting for the network (the run's `paused` flag); only views show it.
enum class RunState { Scanning, Uploading, Paused, Finished, Cancelled, Failed };
[[nodiscard]] std::string_view RunStateName(RunState state);
// Scanning, uploading or paused: the run still holds the pipeline.
[[nodiscard]] bool UnderWay(RunState state);

// Why a hand-off did not start a run (state "failed"), and why one was refused; the pages key
// their texts on these codes.
namespace reason {
inline constexpr std::string_view kNotAFolder = "not-a-folder";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kNoImages = "no-images";
inline constexpr std::string_view kNotSignedIn = "not-signed-in";
inline constexpr std::string_view kOther = "other";
inline constexpr std::string_view kUploadInProgress = "upload-in-progress";
// A resumed run whose folder was moved or renamed.
inline constexpr std::string_view kFolderMissing = "folder-missing";
}  // namespace reason

// Why a file failed, as a code the pages word in the pilot's language (with Status for kStatus).
namespace cause {
inline constexpr std::string_view kStatus = "status";            // the service answered with an error status
inline constexpr std::string_view kNoReply = "no-reply";         // no answer, after every attempt
inline constexpr std::string_view kUnreachable = "unreachable";  // the service stayed out of reach
inline constexpr std::string_view kUnreadable = "unreadable";    // the file could not be read
inline constexpr std::string_view kOther = "other";
}  // namespace cause

// A file of the run that was not uploaded because something failed.
struct FailedEntry {
    std::string Path;   // relative to the handed-over folder
    std::string Step;   // "create", "PUT", "complete"; "" when the file could not be read
    std::string Cause;  // the native error text, for the details
    std::string Code = std::string(cause::kOther);  // cause::k...
    long Status = 0;                                 // the HTTP status with cause::kStatus
    bool operator==(const FailedEntry&) const = default;
};

// What the pages poll during a run.
struct RunView {
    std::string ID;
    RunState State = RunState::Scanning;
    std::string Reason;  // a reason code when the run failed to start
    std::string Detail;  // the native text behind it
    std::string Folder;  // the handed-over folder's name
    std::int64_t Total = 0;
    std::int64_t Current = 0;  // files handled: uploaded, failed, skipped or cut short by a cancel
    std::int64_t Failed = 0;
    std::int64_t Skipped = 0;  // files of Total skipped when their turn came (empty)
    std::int64_t TotalBytes = 0;
    std::int64_t SentBytes = 0;
    std::int64_t Refusals = 0;  // hand-offs refused while this run was under way
    std::string LastRefusal;
    std::int64_t AlreadyUploaded = 0;  // of Skipped: files the journal says arrived before
    bool Resumable = false;            // the journal records the run
};

// What a run did, per file.
struct RunOutcome {
    std::string ID;
    RunState State = RunState::Scanning;
    std::string Folder;
    std::int64_t Total = 0;
    std::int64_t Uploaded = 0;
    std::vector<SkippedEntry> Skipped;  // what the scan passed over, then the empty files
    std::vector<FailedEntry> Failed;
    std::int64_t NotUploaded = 0;  // files a cancel left unsent
    std::int64_t AlreadyUploaded = 0;  // skipped as arrived before; not listed in Skipped
};

// A file to send again, with the flight it was first sent for.
struct RetryFile {
    std::string Path;
    std::string Extension;
    std::string TraceID;
};

// One hand-off's record, shared by the hand-off, its workers and the pollers. The counters are
// atomics (workers raise them while pages read them; the byte counter moves on every libcurl
// progress call, so it takes no lock); the lists sit under one lock, taken once per file.
class Run {
public:
    // Without a journal the run is not recorded.
    Run(std::string id, std::string root, std::string droneUUID, std::shared_ptr<RunJournal> runJournal = nullptr);

    const std::string ID;
    const std::string Root;  // the handed-over path
    const std::string DroneUUID;

    std::atomic<RunState> state{RunState::Scanning};
    // A cancel: stops the producer and the workers and cuts transfers under way short. Set once.
    std::stop_source abort;
    std::atomic<bool> cancelRequested{false};
    // Kept by the run's link while no file is taken because the service cannot be reached.
    std::atomic<bool> paused{false};
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> current{0};
    std::atomic<std::int64_t> uploaded{0};
    std::atomic<std::int64_t> failed{0};
    std::atomic<std::int64_t> skipped{0};
    std::atomic<std::int64_t> totalBytes{0};
    std::atomic<std::int64_t> sentBytes{0};
    std::atomic<std::int64_t> refusals{0};
    std::atomic<std::int64_t> alreadyUploaded{0};
    // Where the run's events are recorded; never null. Filled by the hand-off before the workers start.
    const std::shared_ptr<RunJournal> journal;

    struct Lists {
        std::string reason;
        std::string detail;
        std::string lastRefusal;
        std::vector<SkippedEntry> skipped;
        std::vector<FailedEntry> failed;
        std::vector<RetryFile> retry;             // set when the run ends
        std::int64_t notUploaded = 0;
    };
    // Written by the hand-off and its workers, read by pollers on other tasks. Also orders the
    // workers' writes of a file's Settled before the hand-off reads them at the run's end.
    base::Locked<Lists> lists;

    [[nodiscard]] RunView View() const;
    [[nodiscard]] RunOutcome Outcome() const;
    // The last element of Root: what the pages name the run by.
    [[nodiscard]] std::string FolderName() const;
};

}  // namespace file
