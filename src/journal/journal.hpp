#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "journal/sent_marks.hpp"
#include "journal/types.hpp"

namespace journal {

// How long finished runs stay in the journal.
inline constexpr std::chrono::days kRetention{90};
// How long a write nobody flushes may wait for others to share its commit.
inline constexpr std::chrono::milliseconds kLinger{100};
// Writes queued at most: the caller whose write reaches it commits the queue (see Journal).
inline constexpr std::size_t kQueueLimit = 2048;

enum class Mode {
    On,        // reads and writes
    ReadOnly,  // written by a newer version: read, never rewritten
    Off,       // unusable (damaged, full disk, busy, refused path): every call is a no-op
};

struct Status {
    Mode mode = Mode::Off;
    std::string reason;  // why it is not On; the caller logs it once
};

struct Options {
    // How long a write waits for another program (the CLI, a second window) to release the lock
    // before the journal gives up and turns itself off.
    std::chrono::milliseconds busyTimeout{5000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class Writer;

// The upload journal: runs and the state of their files, so that an interrupted run resumes and a
// folder handed over again skips what already arrived.
//
// Writes are queued and return at once and are committed in batches, one transaction per batch, so
// recording thousands of file states a second costs an upload a queue push. A caller that must know
// its writes are on disk (Flush) commits what is queued itself, for everyone who waits with it; the
// writer task commits the rest when it grows large or at the latest kLinger after it was queued, so a
// write nobody flushes may be lost to a crash within that time. A caller whose write finds the queue
// at its limit (writes queued faster than they are committed) commits it too, so the queue's memory
// stays bounded. The one state that must outlive a
// crash at once, a file sent, is kept by RecordSent without a commit of its own (SentMarks). Reads run
// on the caller's thread over a second connection, so they never wait for a batch (WAL mode) and see
// whole batches only. Nothing ever throws out of it: when the file turns out damaged, full or held
// by another program, the journal turns itself Off, says why in status(), and drops every later call.
class Journal {
public:
    // Opens or creates the journal at `path` (see PrepareFile for what is refused). Always returns a
    // journal; its status says whether it is usable.
    [[nodiscard]] static std::unique_ptr<Journal> Open(const std::filesystem::path& path, Options options = {});

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Commits what is queued, then stops the writer task.
    ~Journal();

    // Any thread.
    [[nodiscard]] Status status() const;

    // Writes: any thread, queued in call order; no-ops unless the journal is On.
    // Starts a run, or reopens one being resumed (Running again, end time cleared).
    void BeginRun(const RunStart& run);
    // Ends a run in `state`; Running is not an end and is ignored.
    void EndRun(const RunId& run, RunState state, Clock::time_point endedAt);
    // Records a file's latest state (inserted on first sight). A file of a run never begun is dropped.
    // A file's records that are committed in the same batch are written as one.
    void RecordFile(const FileRecord& file);
    void RecordFile(FileRecord&& file);
    // Closes the interrupted (Running) runs of `folder` other than `by` as TakenOver: a new run of
    // the same folder sends what they left.
    void TakeOver(const FolderKey& folder, const RunId& by, Clock::time_point endedAt);
    // Deletes runs that ended more than `age` ago, with their files.
    void PruneFinished(std::chrono::days age = kRetention);
    // Deletes every run and file.
    void ForgetAll();
    // Blocks until every write queued before it is committed, or dropped because the journal is Off.
    void Flush();
    // Records `file` as sent and returns once that survives the end of this process: a mark is
    // appended to this process's sent marks (one write) while the record itself is committed with
    // the next batch; a journal opened after a crash reads the marks back. Without a media id, or
    // when the marks cannot be written, it commits at once instead (as Flush).
    void RecordSent(FileRecord file);

    // Reads: any thread, answered on it; fail when the journal is Off.
    // Runs of this user and organization not ended, most recent first, with their counts.
    [[nodiscard]] base::Result<std::vector<RunSummary>> UnfinishedRuns(const Label& userEmail, const Label& organization);
    // The last `count` runs of anyone, most recent first, with their counts.
    [[nodiscard]] base::Result<std::vector<RunSummary>> History(std::size_t count);
    // The files of a run in path order.
    [[nodiscard]] base::Result<std::vector<FileRecord>> FilesOf(const RunId& run);
    // For each of `files` handed over in `folder`: whether a run of the same organization, drone
    // and top folder uploaded it with the same relative path, size and modification time.
    [[nodiscard]] base::Result<std::vector<bool>> AlreadyUploaded(const FolderKey& folder, std::span<const FileKey> files);
    // The same lookup, also naming the entry whose bytes a run stored but did not complete (the
    // most recent such run's), whatever became of that run: interrupted, discarded or taken over.
    // Marks left by processes that ended since this journal opened are taken in first.
    [[nodiscard]] base::Result<std::vector<Arrival>> Arrivals(const FolderKey& folder, std::span<const FileKey> files);
    // Whether Arrivals could name anything in `folder`: a run of it uploaded a file or stored one's
    // bytes. One query, so that a folder handed over for the first time skips the lookup per file.
    [[nodiscard]] base::Result<bool> HasArrivals(const FolderKey& folder);

private:
    struct Reader;
    explicit Journal(Options options);

    using Write = std::function<base::Result<void>(Writer&)>;
    // A queued write: a file's record is kept as data, so that a batch can fold a file's records.
    using Queued = std::variant<FileRecord, Write>;

    void TurnOff(std::string reason);
    // Queues `write`; true when the queue has reached its limit (the caller then commits it).
    [[nodiscard]] bool Push(Queued write);
    // Push, and the commit of a full queue.
    void Enqueue(Queued write);
    // Commits the queue when it is still at its limit (no lock held).
    void CommitFull();
    [[nodiscard]] std::uint64_t QueuedCount();
    void CommitQueued();  // holds writeMutex_
    void RecoverSent(const std::filesystem::path& path);
    // Folds the batch's file records in place, then commits it in one transaction.
    void ApplyBatch(std::vector<Queued>& batch);
    void WriterLoop(std::stop_token stop);
    template <typename F>
    auto Read(F&& fn) -> decltype(fn(std::declval<Reader&>()));

    Options options_;
    std::filesystem::path path_;
    // Readers check the mode without the lock; the reason is written once, under it.
    std::atomic<Mode> mode_{Mode::Off};
    base::Locked<std::string> reason_;

    // The read connection: one caller at a time (SQLite connections are not shared across threads).
    std::mutex readMutex_;
    std::unique_ptr<Reader> reader_;

    // The queued writes: callers append, a committer swaps the whole list out, so nobody holds the
    // lock while the file is written. Writes are numbered in queue order: a Flush is done once the
    // number it saw is committed (or dropped).
    std::mutex queueMutex_;
    std::condition_variable_any queueChanged_;
    std::vector<Queued> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t committed_ = 0;
    bool writerIdle_ = false;  // the writer task sleeps on an empty queue: the next write wakes it

    // This process's sent marks (null when they could not be made: RecordSent commits instead), and
    // the queue count that must be committed before they may be cleared. Taken after writeMutex_
    // and before queueMutex_.
    std::mutex marksMutex_;
    std::unique_ptr<SentMarks> marks_;
    std::uint64_t marksNeeded_ = 0;
    bool marksDirty_ = false;   // holds marks since it was last cleared
    bool marksFailed_ = false;  // an append failed: RecordSent commits instead

    // The write connection: one committer at a time, the writer task or a Flush (taken before queueMutex_).
    std::mutex writeMutex_;
    std::unique_ptr<Writer> writer_;
    std::jthread writerTask_;  // last: stopped and joined before the connections close
};

}  // namespace journal
