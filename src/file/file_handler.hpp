#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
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
#include "file/run.hpp"
#include "file/run_journal.hpp"
#include "journal/journal.hpp"
#include "file/types.hpp"
#include "imagecheck/checker.hpp"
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

inline constexpr int kWorkers = 4;  // files whose bytes are sent at once
// Threads of a run: three per upload slot, so that API calls and the wait for a PUT's reply overlap
// the slot's next PUT.
inline constexpr int kThreadsPerSlot = 3;
inline constexpr int kWorkerThreads = kThreadsPerSlot * kWorkers;
inline constexpr std::size_t kQueueCapacity = 20;

// The error of a hand-off refused because another one runs.
inline constexpr std::string_view kUploadInProgress = "upload already in progress";

// What a hand-off does with the files the check before the upload found problems with.
enum class Problems { Upload, LeaveOut };

// The flights of a scanned tree as the check takes them: each folder with files, the top first.
[[nodiscard]] std::vector<imagecheck::FlightFiles> FlightsOf(const folder& top);

// Why a hand-off must not start although its folder is fine: a reason code (reason::k...) and text.
struct HandOffRefusal {
    std::string reason;
    std::string detail;
};
// Asked before every hand-off (the session: signed in, organization chosen); nullopt lets it go on.
using HandOffCheck = std::function<std::optional<HandOffRefusal>()>;
// Keeps the machine awake: called when a run starts; the holder it returns is dropped when the run
// ends, however it ends.
using KeepAwake = std::function<std::shared_ptr<void>(const shell::Context& ctx)>;

// The one upload-state record of the process. Each hand-off is a Run with its own identity; the
// record keeps the current one (until Reset) and the last few, which the pages read by id. One
// hand-off runs at a time: another is refused and counted on the running one.
class FileHandler : public std::enable_shared_from_this<FileHandler> {
public:
    // `mediaUpload` is where the workers send files. The context comes with Setup, or here when
    // the shell exists before the record (tests, tools).
    explicit FileHandler(MediaUploadFunction mediaUpload, shell::Context ctx = {}, QueueObserver queueObserver = {});

    // Start-up task: takes the shell's context, registers the file-drop callback and the
    // DRONE_SELECTED listener. Always succeeds. The record must be owned by a shared_ptr: the
    // listeners keep it alive.
    [[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);
    // Wiring, before the first hand-off (not safe beside one).
    void SetHandOffCheck(HandOffCheck check) { handOffCheck_ = std::move(check); }
    void SetKeepAwake(KeepAwake keepAwake) { keepAwake_ = std::move(keepAwake); }
    // Where runs are recorded, and whom they are filed under. Without it nothing is recorded,
    // nothing is skipped and nothing can be resumed.
    void SetJournal(std::shared_ptr<journal::Journal> runJournal, IdentitySource identity) {
        journal_ = std::move(runJournal);
        identity_ = std::move(identity);
    }
    // No journal could be opened, for this reason: logged by Setup, told to the pages.
    void SetJournalOff(std::string reason) { journalOffReason_ = std::move(reason); }
    // Checks the images of each folder handed over (DRONE_SELECT) in the background, while the
    // pilot picks the drone. Without it a hand-off that leaves problems out checks on its own task.
    void EnableChecks();

    // The check of the folder handed over last (state "none" without one). Any task.
    [[nodiscard]] imagecheck::CheckStatus CheckStatus() const;
    // Cancels the check under way (the pilot closed the drone dialog). Any task.
    void CancelCheck();

    // The current run's figures; false and 0 when there is none. Any task.
    [[nodiscard]] bool IsHandling() const;
    [[nodiscard]] std::int64_t CurrentMedia() const;
    [[nodiscard]] std::int64_t TotalMedia() const;
    [[nodiscard]] std::int64_t FailedMedia() const;
    // Files of the current run that were not sent because they were empty; they still advance
    // CurrentMedia.
    [[nodiscard]] std::int64_t SkippedMedia() const;
    // The entries of the current (or last) hand-off that were not uploaded: those the scan passed
    // over, then the empty files as the workers meet them. A copy, safe to take during a run.
    [[nodiscard]] std::vector<SkippedEntry> Skipped() const;

    // True while the current run waits for a service it cannot reach: no file is taken meanwhile.
    [[nodiscard]] bool Paused() const;
    // How runs wait for an unreachable service; taken by each run when it starts.
    void SetPauseSettings(PauseSettings settings);
    // The current (or last) run, until Reset; nullopt when there is none. Any task.
    [[nodiscard]] std::optional<RunView> GetRun() const;
    // One of the last kKeptRuns runs by id, also after Reset; nullopt for another id.
    [[nodiscard]] std::optional<RunOutcome> GetRunOutcome(const std::string& id) const;
    // Forgets the current run when it is `id` and has ended; false (and nothing changes) for any
    // other id or a run still under way, so an old notice cannot clear a new run.
    bool Reset(const std::string& id);
    // Forgets the current run when it has ended, whichever it is; a run under way stays. Any task.
    void ResetLatest();
    // Cancels run `id` when it is under way: no file is taken any more and transfers under way are
    // cut short; the run ends "cancelled". False for another id or an ended run. Any task.
    bool CancelRun(const std::string& id);
    // Cancels the current run, if any (the command line's interrupt). Any task.
    void AbortRun();
    // Sends again what run `id` did not upload (its failed files; after a cancel, every file not
    // uploaded), with its drone and each file's flight, as a new run on a task of the shell's.
    // The new run's id, or "" when refused (a run under way, an unknown run, nothing to send).
    [[nodiscard]] std::string RetryRun(const std::string& id);
    // Cancels the current run and returns once no hand-off runs any more (workers joined).
    void CancelAndWait();
    // Returns once no hand-off runs (one started on a task, such as a resume, has ended).
    void WaitUntilIdle();

    // The journal as the pages see it. Any task; each answers from the journal's read connection.
    // The most recent interrupted run of the signed-in user and organization; nullopt while a run
    // is under way, without identity, or unless the journal is On.
    [[nodiscard]] std::optional<ResumeOffer> GetResumeOffer() const;
    // Continues journal run `id` under the same id on a task of the shell's: the folder is scanned
    // again, files that arrived unchanged count as uploaded at once, files whose bytes are stored
    // are only completed, each folder keeps its flight. "" when refused (a run under way, unknown
    // id, journal not On, folder missing: the latter leaves a failed run with kFolderMissing).
    [[nodiscard]] std::string ResumeRun(const std::string& id);
    // Marks an interrupted run of the user discarded; false when it is not one or is under way.
    bool DiscardRun(const std::string& id);
    // The last runs, most recent first, with what the pages may offer for each.
    [[nodiscard]] std::vector<HistoryEntry> GetHistory() const;
    // Deletes every run and file from the journal; false while a run is under way or unless On.
    bool ForgetHistory();
    [[nodiscard]] journal::Status JournalStatus() const;
    // Runs shown by GetHistory.
    static constexpr std::size_t kHistoryLength = 10;

    // The folder dialog, then DRONE_SELECT with the chosen folder. Blocks the calling task until the
    // dialog closes.
    void SelectFolder();
    // Files dropped on the window: DRONE_SELECT with the first path.
    void onFileDrop(int x, int y, const std::vector<std::string>& paths);
    // The DRONE_SELECTED listener's work; runs the hand-off on the calling task.
    void onDroneSelected(const shell::Values& values);

    // One hand-off: scans `path` and uploads its tree; returns when the run has ended. Callable from
    // any task; while one runs, another is refused at once with kUploadInProgress.
    // `repeat` UploadAgain sends files the journal says already arrived (this hand-off only).
    // `problems` LeaveOut drops the files the check found problems with (waiting for the check of
    // `path` under way, or checking now); they are listed as skipped, "left-out".
    [[nodiscard]] base::Result<void> handlePath(const std::string& path, const std::string& droneUUID,
                                                Repeat repeat = Repeat::SkipUploaded, Problems problems = Problems::Upload);
    // The scan of one directory into `into`, descending into sub-directories. Links, devices, pipes
    // and sockets inside it, and sub-folders that cannot be listed, are passed over and added to
    // `skipped` (when given) with paths relative to `path`; only `path` itself failing to list is an
    // error. Touches no state of the record: callable beside a running hand-off.
    [[nodiscard]] base::Result<void> handleDir(std::string_view path, folder& into, std::string_view droneUUID,
                                               std::vector<SkippedEntry>* skipped = nullptr) const;
    // Accepts (appends to `into`) or skips one regular file. Never fails.
    base::Result<void> handleFile(std::string_view path, folder& into, std::string_view droneUUID) const;

    // Runs kept for GetRunOutcome and RetryRun.
    static constexpr std::size_t kKeptRuns = 16;

private:
    struct Runs {
        std::shared_ptr<Run> current;             // until Reset
        std::deque<std::shared_ptr<Run>> kept;    // newest last
    };

    // Releases the claim on every way out of a hand-off.
    class ReleaseOnExit {
    public:
        explicit ReleaseOnExit(FileHandler& handler) : handler_(handler) {}
        ReleaseOnExit(const ReleaseOnExit&) = delete;
        ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
        ~ReleaseOnExit() { handler_.release(); }

    private:
        FileHandler& handler_;
    };

    // Claims the pipeline for a new run: false (and the refusal counted on the running run) while
    // another hand-off holds it.
    bool claim();
    void release();
    // A new run record, made current and kept; its abort replaces the last run's. `id` empty: a new one.
    std::shared_ptr<Run> BeginRun(const std::string& root, const std::string& droneUUID, const std::string& id = {});
    [[nodiscard]] std::shared_ptr<Run> find(const std::string& id) const;
    [[nodiscard]] std::shared_ptr<Run> current() const;
    // Ends a run that did not start: state "failed" with its reason.
    void FailRun(Run& run, std::string_view reason, std::string detail);
    // The hand-off after the claim; `run` is current.
    [[nodiscard]] base::Result<void> handleClaimed(Run& run, Repeat repeat, Problems problems);
    // Starts the background check of a folder handed over, when checks are on.
    void startCheck(const std::string& path);
    // Drops from `top` the files with problems and lists them on the run; an error when the check
    // could not be made (the folder vanished, the run was cancelled).
    [[nodiscard]] base::Result<void> leaveOutProblems(Run& run, folder& top);
    // Files the run's journal: begins the run, drops from `top` what already arrived (unless
    // `repeat` says otherwise), counts those on the run, records the rest queued.
    void recordTree(Run& run, folder& top, Repeat repeat);
    // A resumed run's tree against what the journal holds of `records`.
    void recordResumed(Run& run, folder& top, const std::vector<journal::FileRecord>& records);
    [[nodiscard]] std::vector<journal::FileRecord> leftByInterruptedRun(const RunJournal& recorder) const;
    // uploadTree, then the run's end in the journal.
    base::Result<void> uploadRecorded(Run& run, folder& top);
    // The resumed run after the claim, on its task.
    void resumeClaimed(Run& run, const std::vector<journal::FileRecord>& records);
    [[nodiscard]] std::optional<JournalIdentity> identity() const;
    // The upload run of a scanned tree with kWorkers upload slots; success once every file was dealt
    // with. Sets the run's end state and what a retry would send.
    [[nodiscard]] base::Result<void> uploadTree(Run& run, folder& top);
    // Queue a folder's files, those of its sub-folders first. False when `stop` ended the queuing.
    bool uploadDir(folder& dir, workingqueue::WorkingQueue<file>& queue, std::stop_token stop);
    bool uploadFile(file& item, workingqueue::WorkingQueue<file>& queue, std::stop_token stop);
    [[nodiscard]] std::string NewRunID();
    [[nodiscard]] shell::Context ctx() const;

    const MediaUploadFunction mediaUpload_;
    const QueueObserver queueObserver_;
    HandOffCheck handOffCheck_;
    KeepAwake keepAwake_;
    std::shared_ptr<journal::Journal> journal_;
    IdentitySource identity_;
    std::string journalOffReason_;  // why there is no journal, when there is none
    base::Locked<shell::Context> ctx_;  // Setup may give a new context while tasks read it
    const std::string runPrefix_;       // makes run ids of this process unlike another's
    std::atomic<std::int64_t> runNumber_{0};

    // One hand-off at a time: a second would share the workers' queue and the current run. The
    // flag sits under its mutex so that CancelAndWait can wait for it to drop.
    std::mutex handOffMutex_;
    std::condition_variable handOffEnded_;
    bool handOff_ = false;

    // The current run and the kept ones: a poller must never see a run half replaced.
    base::Locked<Runs> runs_;
    base::Locked<PauseSettings> pauseSettings_;  // a tool or test may set them beside a poller

    // Last: its task scans through this record, so it is stopped and joined before anything else goes.
    std::unique_ptr<imagecheck::Checker> checker_;
};

}  // namespace file
