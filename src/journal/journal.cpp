/*
 * Records runs and the state of their files in a SQLite database, in batches, so that callers
 * seldom wait for the disk. A write goes through Push into queue_, and CommitQueued applies the
 * whole queue as one transaction, on the writer task, in Flush or in a caller that filled the
 * queue. Sent records are also marked outside the database; RecoverSent reads back marks left by a
 * process that ended before its commit. Queries use a second, read-only connection under
 * readMutex_. Locks are taken in the order writeMutex_, marksMutex_, queueMutex_. A serious error
 * turns the journal Off: later writes are dropped and reads fail.
 */
#include "journal/journal.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "journal/location.hpp"
#include "journal/schema.hpp"
#include "journal/sqlite.hpp"

namespace journal {

namespace {

// A batch this large is committed without waiting for the linger.
constexpr std::size_t kLargeBatch = 512;
// Writes queued faster than the writer task commits them (a hand-off listing 100,000 files) are
// committed by their caller at kQueueLimit: a few batches, so the writer task seldom lets it come to that.
static_assert(kQueueLimit >= 4 * kLargeBatch);

// Cuts off what is finer than a millisecond, so a time read back can differ from the one recorded
// by just under one millisecond.
std::int64_t ToMilliseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::time_point FromMilliseconds(std::int64_t milliseconds) {
    // A file from elsewhere may hold any number: beyond the clock's range it is held at its ends.
    constexpr std::int64_t kLimit =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() - 1;
    // The limit holds in both directions, so the multiplication in the cast below cannot overflow.
    // With a 64-bit nanosecond clock the limit is 9223372036853 ms, and a stored 9300000000000
    // comes back as that.
    milliseconds = std::clamp(milliseconds, -kLimit, kLimit);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds)));
}

// SQLite keeps this code for the latest call on the connection only, so read it before running
// anything else there, a ROLLBACK included.
int ErrorCode(sqlite3* db) {
    return sqlite3_extended_errcode(db);
}

// The reason the journal turns Off after `code`, or empty when the error concerns one write only.
std::string OffReason(int code, const base::Error& error) {
    // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, SQLITE_BUSY. IsFatal gets the whole code and is asked last, so that the
    // causes with their own wording win.
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
        return "the journal is busy (held by another program): " + error.message;
    }
    if ((code & 0xff) == SQLITE_FULL) {
        return "the disk holding the journal is full: " + error.message;
    }
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB) {
        return "the journal is damaged: " + error.message;
    }
    if (sqlite::IsFatal(code)) {
        return "the journal cannot be written: " + error.message;
    }
    return {};
}

// The column order is what Summaries reads by index, 0 to 11. The LEFT JOIN keeps a run without
// files: COUNT(f.run_id) skips its NULL and gives 0, and COALESCE turns the NULL sums into 0. A
// run with two files uploaded and one failed gives 3, 2, 0, 1. Each query must append GROUP BY
// r.id, or all runs collapse into one row.
constexpr const char* kSummaryColumns = R"sql(
SELECT r.id, r.user_email, r.organization, r.drone, r.top_folder, r.state, r.started_at, r.ended_at,
       COUNT(f.run_id),
       COALESCE(SUM(f.state = 'uploaded'), 0),
       COALESCE(SUM(f.state = 'skipped'), 0),
       COALESCE(SUM(f.state = 'failed'), 0)
FROM runs AS r LEFT JOIN files AS f ON f.run_id = r.id
)sql";

base::Error Unreadable() {
    return base::Error{"the journal holds an entry this version cannot read"};
}

// Steps to the end of a query built on kSummaryColumns. One row whose id or state does not parse
// fails the whole list, so a caller never takes a partial history for a full one.
base::Result<std::vector<RunSummary>> Summaries(sqlite::Statement& statement) {
    std::vector<RunSummary> runs;
    while (true) {
        auto row = statement.Step();
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row) {
            return runs;
        }
        auto id = RunId::Parse(statement.Text(0));
        auto state = RunStateFromText(statement.Text(5));
        if (!id || !state) {
            return tl::unexpected(Unreadable());
        }
        RunSummary run{.id = std::move(*id),
                       .userEmail = statement.Text(1),
                       .organization = statement.Text(2),
                       .drone = statement.Text(3),
                       .topFolder = statement.Text(4),
                       .state = *state,
                       .startedAt = FromMilliseconds(statement.Int(6)),
                       .endedAt = std::nullopt,
                       .files = statement.Int(8),
                       .uploaded = statement.Int(9),
                       .skipped = statement.Int(10),
                       .failed = statement.Int(11)};
        // SQLite reads NULL as the integer 0, which would pass for a run that ended at the epoch,
        // hence the test first.
        if (!statement.IsNull(7)) {
            run.endedAt = FromMilliseconds(statement.Int(7));
        }
        runs.push_back(std::move(run));
    }
}

}  // namespace

// The writer task's connection and statements, prepared once.
class Writer {
public:
    // Declared before the statements so that it is destroyed after them: a connection should close
    // only once its statements are finalized.
    sqlite::Connection db;
    sqlite::Statement beginRun;
    sqlite::Statement endRun;
    sqlite::Statement recordFile;
    sqlite::Statement recoverSent;
    sqlite::Statement takeOver;
    sqlite::Statement prune;
    sqlite::Statement forgetFiles;
    sqlite::Statement forgetRuns;
    // Each commit's own statements, prepared once: a commit per file must not parse them each time.
    sqlite::Statement begin;
    sqlite::Statement commit;
    bool forgot = false;  // the batch deleted everything: the WAL is truncated after it

    // Needs the tables in place, since SQLite compiles each statement against the schema; Open
    // therefore migrates first. One statement that does not compile gives up the whole writer, and
    // the connection closes with it.
    static base::Result<std::unique_ptr<Writer>> Prepare(sqlite::Connection connection) {
        auto writer = std::make_unique<Writer>();
        writer->db = std::move(connection);
        sqlite3* db = writer->db.get();
        struct Entry {
            sqlite::Statement* statement;
            const char* sql;
        };
        // A run begun again under the same id keeps its first started_at and labels; only its
        // state and end are reset. recordFile keeps a stored media id when the new record brings
        // none: created with id M, then failed without one, leaves failed with M. prune passes
        // over runs without an end, whatever their age. BEGIN IMMEDIATE takes the write lock at
        // once, so another program's lock shows up before any write of the batch has run.
        const Entry entries[] = {
            {&writer->beginRun, R"sql(
INSERT INTO runs (id, started_at, ended_at, user_email, organization, drone, top_folder, state)
VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, 'running')
ON CONFLICT (id) DO UPDATE SET state = 'running', ended_at = NULL)sql"},
            {&writer->endRun, "UPDATE runs SET state = ?2, ended_at = ?3 WHERE id = ?1"},
            {&writer->recordFile, R"sql(
INSERT INTO files (run_id, relative_path, size, mtime_ns, flight_trace_id, media_id, state, cause, attempts)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT (run_id, relative_path) DO UPDATE SET
    size = excluded.size, mtime_ns = excluded.mtime_ns, flight_trace_id = excluded.flight_trace_id,
    media_id = COALESCE(excluded.media_id, files.media_id), state = excluded.state,
    cause = excluded.cause, attempts = excluded.attempts)sql"},
            // A sent mark read back after a crash: it moves a file on, never back, and only the
            // same size and time (a changed file was queued again since).
            {&writer->recoverSent, R"sql(
INSERT INTO files (run_id, relative_path, size, mtime_ns, flight_trace_id, media_id, state, cause, attempts)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'sent', '', ?7)
ON CONFLICT (run_id, relative_path) DO UPDATE SET media_id = excluded.media_id, state = 'sent', cause = '',
    attempts = excluded.attempts
WHERE files.state IN ('queued', 'created') AND files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns)sql"},
            {&writer->takeOver, R"sql(
UPDATE runs SET state = 'taken_over', ended_at = ?4
WHERE organization = ?1 AND drone = ?2 AND top_folder = ?3 AND state = 'running' AND id <> ?5)sql"},
            {&writer->prune, "DELETE FROM runs WHERE ended_at IS NOT NULL AND ended_at < ?1"},
            {&writer->forgetFiles, "DELETE FROM files"},
            {&writer->forgetRuns, "DELETE FROM runs"},
            {&writer->begin, "BEGIN IMMEDIATE"},
            {&writer->commit, "COMMIT"},
        };
        for (const auto& entry : entries) {
            auto statement = sqlite::Statement::Prepare(db, entry.sql);
            if (!statement) {
                return tl::unexpected(statement.error());
            }
            *entry.statement = std::move(*statement);
        }
        return writer;
    }

    // Runs a prepared statement once and rewinds it for the next write.
    static base::Result<void> RunOnce(sqlite::Statement& statement) {
        // The result is held while the statement is rewound, so a failed run leaves it as ready
        // for the next write as a successful one.
        auto ran = statement.Run();
        statement.Reset();
        return ran;
    }
};

// A connection apart from the writer's: a query need not wait for writeMutex_ and does not see the
// half-applied batch of an open transaction.
struct Journal::Reader {
    sqlite::Connection db;
};

Journal::Journal(Options options) : options_(std::move(options)) {}

std::unique_ptr<Journal> Journal::Open(const std::filesystem::path& path, Options options) {
    std::unique_ptr<Journal> journal(new Journal(std::move(options)));
    journal->path_ = path;
    auto busyMs = static_cast<int>(journal->options_.busyTimeout.count());
    if (auto prepared = PrepareFile(path); !prepared) {
        journal->TurnOff(prepared.error().message);
        return journal;
    }
    auto db = sqlite::Open(path, sqlite::Access::ReadWrite, busyMs);
    if (!db) {
        journal->TurnOff(db.error().message);
        return journal;
    }
    auto version = SchemaVersion(db->get());
    if (!version) {
        journal->TurnOff(OffReason(ErrorCode(db->get()), version.error()));
        return journal;
    }
    if (*version > kSchemaVersion) {
        // A newer version's file: read what we can, never write (no pragma, no migration).
        db->reset();
        auto reader = sqlite::Open(path, sqlite::Access::ReadOnly, busyMs);
        if (!reader) {
            journal->TurnOff(reader.error().message);
            return journal;
        }
        journal->reader_ = std::make_unique<Reader>(Reader{std::move(*reader)});
        journal->reason_.WithLocked([&](std::string& reason) {
            reason = "the journal was written by a newer version (schema " + std::to_string(*version) +
                     "): it is read only";
        });
        // Push accepts writes only in mode On, so here they are dropped without an error, while
        // Read still answers.
        journal->mode_ = Mode::ReadOnly;
        return journal;
    }
    // WAL lets the reader go on while a batch commits. With synchronous NORMAL a power cut may
    // lose the latest commits but does not damage the file. foreign_keys applies per connection
    // and cannot change inside a transaction, so it comes before the migration; it makes SQLite
    // refuse a file of an unknown run. secure_delete overwrites deleted rows with zeros, which
    // ForgetAll and PruneFinished would otherwise leave in free pages.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                               "PRAGMA secure_delete = ON"}) {
        if (auto set = sqlite::Exec(db->get(), pragma); !set) {
            journal->TurnOff(OffReason(ErrorCode(db->get()), set.error()));
            return journal;
        }
    }
    if (auto migrated = Migrate(db->get()); !migrated) {
        // The reason is empty when the failure is no SQLite trouble that OffReason knows; the
        // step's own message then stands in, so that an Off journal has a cause to show.
        std::string reason = OffReason(ErrorCode(db->get()), migrated.error());
        journal->TurnOff(reason.empty() ? migrated.error().message : reason);
        return journal;
    }
    if (auto checked = CheckSchema(db->get()); !checked) {
        std::string reason = OffReason(ErrorCode(db->get()), checked.error());
        journal->TurnOff(reason.empty() ? checked.error().message : reason);
        return journal;
    }
    auto reader = sqlite::Open(path, sqlite::Access::ReadOnly, busyMs);
    if (!reader) {
        journal->TurnOff(reader.error().message);
        return journal;
    }
    auto writer = Writer::Prepare(std::move(*db));
    if (!writer) {
        journal->TurnOff(writer.error().message);
        return journal;
    }
    journal->reader_ = std::make_unique<Reader>(Reader{std::move(*reader)});
    journal->writer_ = std::move(*writer);
    // Set before RecoverSent, because ApplyBatch does nothing in another mode. No lock is needed
    // yet: the writer task starts last, once the members it uses are in place.
    journal->mode_ = Mode::On;
    journal->RecoverSent(path);
    // Without marks the journal still works: RecordSent then commits each sent record before it
    // returns, which is slower.
    if (auto marks = SentMarks::Create(path)) {
        journal->marks_ = std::move(*marks);
    }
    // The raw pointer stays valid because the journal lives on the heap and its destructor joins
    // the task before any member goes.
    journal->writerTask_ = std::jthread([raw = journal.get()](std::stop_token stop) { raw->WriterLoop(std::move(stop)); });
    return journal;
}

Journal::~Journal() {
    // An Off or read-only journal has no task to join. The stop request ends the loop only after
    // the queue is drained, so the counters compared below are final.
    if (writerTask_.joinable()) {
        writerTask_.request_stop();
        writerTask_.join();
    }
    // The writer committed what was queued; marks it could not commit stay for the next start.
    std::lock_guard marks(marksMutex_);
    std::lock_guard queue(queueMutex_);
    // The counters alone are not enough: CommitQueued advances committed_ even for a batch that
    // failed, and only the mode tells that the marked records really reached the database.
    if (marks_ && mode_.load() == Mode::On && committed_ >= marksNeeded_) {
        marks_->RemoveOnClose();
    }
}

// Applies the marks left behind as a batch of its own, past the queue, so that the outcome is
// known on return. It uses the writer connection: hold writeMutex_, except in Open, where no other
// task runs yet.
void Journal::RecoverSent(const std::filesystem::path& path) {
    auto left = SentMarks::Recover(path);
    if (left.sources.empty()) {
        return;
    }
    std::vector<Queued> batch;
    batch.reserve(left.files.size());
    for (auto& file : left.files) {
        // Queued as a Write, not as a FileRecord, so that it runs the guarded recoverSent
        // statement instead of the plain upsert, and so that FoldFileRecords leaves it alone. The
        // media id is read without a test, since RecordSent marks only records that have one.
        batch.emplace_back(std::in_place_type<Write>, [file = std::move(file)](Writer& writer) {
            writer.recoverSent.Bind(1, file.run.text())
                .Bind(2, file.relativePath.text())
                .Bind(3, file.size)
                .Bind(4, file.mtimeNs)
                .Bind(5, file.flightTraceId.text())
                .Bind(6, file.mediaId->text())
                .Bind(7, file.attempts);
            return Writer::RunOnce(writer.recoverSent);
        });
    }
    ApplyBatch(batch);
    if (mode_.load() != Mode::On) {
        return;  // not taken: the marks stay for a start that can take them
    }
    // Removed only after the commit; the other way round, a crash in between would lose the marks.
    // A source that cannot be removed is read again later, which changes nothing in a row already
    // sent or uploaded.
    for (const auto& source : left.sources) {
        std::error_code ignored;
        std::filesystem::remove(source, ignored);
    }
}

Status Journal::status() const {
    Mode mode = mode_.load();
    std::string reason = reason_.WithLocked([](const std::string& text) { return text; });
    return Status{mode, mode == Mode::On ? std::string() : std::move(reason)};
}

void Journal::TurnOff(std::string reason) {
    reason_.WithLocked([&](std::string& text) {
        // The first cause is the one worth reporting; later failures follow from it.
        if (mode_.load() != Mode::Off || text.empty()) {
            text = std::move(reason);
        }
        // Set after the text and under the same lock, so that a status() that sees Off also finds
        // the reason.
        mode_ = Mode::Off;
    });
}

// Returns true when the queue has reached kQueueLimit; the caller must then call CommitFull, once
// it holds neither marksMutex_ nor queueMutex_. When the journal is not On the write is dropped
// and the answer is false.
bool Journal::Push(Queued write) {
    if (mode_.load() != Mode::On) {
        return false;
    }
    bool wake = false;
    bool full = false;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(write));
        // Counts writes ever accepted and never goes down, which gives each write a number that
        // Flush and RecordSent can compare with committed_.
        ++queued_;
        full = queue_.size() >= kQueueLimit;
        if (writerIdle_) {
            writerIdle_ = false;  // one wake is enough; the writer lingers for the rest
            wake = true;
        } else {
            // Cuts the linger short. From an idle writer, write 1 wakes it, writes 2 to 511 stay
            // silent, and write 512 wakes it again; the equality keeps later writes from notifying
            // each time.
            wake = queue_.size() == kLargeBatch;
        }
    }
    if (wake) {
        queueChanged_.notify_one();
    }
    return full;
}

void Journal::Enqueue(Queued write) {
    if (Push(std::move(write))) {
        CommitFull();
    }
}

// Makes the caller that filled the queue do the commit itself, after waiting for one under way, so
// that writers faster than the disk are slowed and the queue cannot grow without bound.
void Journal::CommitFull() {
    std::lock_guard write(writeMutex_);
    bool full = false;
    {
        std::lock_guard lock(queueMutex_);
        full = queue_.size() >= kQueueLimit;
    }
    // The writer task may have taken the queue meanwhile.
    if (full) {
        CommitQueued();
    }
}

void Journal::BeginRun(const RunStart& run) {
    // The lambda owns copies, because it runs later on whichever task commits the batch. A failure
    // there shows in status(), not to this caller.
    Enqueue([run, started = ToMilliseconds(run.startedAt)](Writer& writer) {
        writer.beginRun.Bind(1, run.id.text())
            .Bind(2, started)
            .Bind(3, run.userEmail.text())
            .Bind(4, run.organization.text())
            .Bind(5, run.drone.text())
            .Bind(6, run.topFolder.text());
        return Writer::RunOnce(writer.beginRun);
    });
}

void Journal::EndRun(const RunId& run, RunState state, Clock::time_point endedAt) {
    // An end time on a running run would hide it from UnfinishedRuns, which goes by ended_at being
    // NULL.
    if (state == RunState::Running) {
        return;
    }
    Enqueue([run, state, ended = ToMilliseconds(endedAt)](Writer& writer) {
        writer.endRun.Bind(1, run.text()).Bind(2, ToText(state)).Bind(3, ended);
        return Writer::RunOnce(writer.endRun);
    });
}

// Queued as a plain record instead of a function, so that FoldFileRecords can look into it and
// merge it with others of the same file.
void Journal::RecordFile(const FileRecord& file) { Enqueue(Queued(std::in_place_type<FileRecord>, file)); }

void Journal::RecordFile(FileRecord&& file) { Enqueue(Queued(std::in_place_type<FileRecord>, std::move(file))); }

// Ends the other running runs of the same organization, drone and top folder. The run `by` is left
// out by its id, so it may be begun before or after this call.
void Journal::TakeOver(const FolderKey& folder, const RunId& by, Clock::time_point endedAt) {
    Enqueue([folder, by, ended = ToMilliseconds(endedAt)](Writer& writer) {
        writer.takeOver.Bind(1, folder.organization.text())
            .Bind(2, folder.drone.text())
            .Bind(3, folder.topFolder.text())
            .Bind(4, ended)
            .Bind(5, by.text());
        return Writer::RunOnce(writer.takeOver);
    });
}

void Journal::PruneFinished(std::chrono::days age) {
    // The cutoff is fixed at the call, not at the commit. With an age of 30 days a run that ended
    // 31 days ago goes, and one that ended exactly at the cutoff stays.
    Enqueue([cutoff = ToMilliseconds(options_.now() - age)](Writer& writer) {
        writer.prune.Bind(1, cutoff);
        return Writer::RunOnce(writer.prune);
    });
}

void Journal::ForgetAll() {
    // Files go before the runs they refer to. Both deletions share the batch's transaction and
    // keep their place in the queue: writes queued earlier are erased with the rest, later ones
    // survive.
    Enqueue([](Writer& writer) -> base::Result<void> {
        if (auto files = Writer::RunOnce(writer.forgetFiles); !files) {
            return files;
        }
        writer.forgot = true;
        return Writer::RunOnce(writer.forgetRuns);
    });
}

// Returns once the writes queued before the call have been taken through a commit attempt. With
// target 10 and committed_ at 7 it waits for writeMutex_, looks again, and commits only if 10 is
// still not reached. It reports no failure: a journal that turned Off counts its dropped writes as
// done too, so ask status().
void Journal::Flush() {
    auto committed = [this, target = QueuedCount()] {
        std::lock_guard lock(queueMutex_);
        return committed_ >= target;
    };
    if (committed()) {
        return;
    }
    std::lock_guard write(writeMutex_);
    // Whoever held the connection meanwhile may have committed these writes with theirs.
    if (!committed()) {
        CommitQueued();
    }
}

// Makes a sent record outlast a crash of the process without a commit per file: a mark is appended
// and the record takes the queue. Without a usable mark, or without a media id, the record is
// committed before returning.
void Journal::RecordSent(FileRecord sent) {
    if (mode_.load() != Mode::On) {
        return;
    }
    sent.state = FileState::Sent;
    bool full = false;
    bool marked = false;
    {
        // Held across the mark, the push and marksNeeded_. Otherwise a commit finishing between
        // them could compare with the old marksNeeded_ and clear a mark whose record is not in the
        // database yet.
        std::lock_guard lock(marksMutex_);
        const bool markable = marks_ && !marksFailed_ && sent.mediaId;
        if (markable && marks_->Append(sent)) {
            marked = true;
        } else if (markable) {
            marksFailed_ = true;  // a full disk or the like: from now on each is committed
        }
        // Counted after the push: the mark needs the commit that holds this record.
        full = Push(Queued(std::in_place_type<FileRecord>, std::move(sent)));
        if (marked) {
            // If this is 12, a commit that took writes up to 11 keeps the marks and one up to 12
            // clears them. Writes that others pushed meanwhile can only raise the number, which
            // delays the clearing.
            marksNeeded_ = QueuedCount();
            marksDirty_ = true;
        }
    }
    // After the lock: a commit takes writeMutex_ before marksMutex_.
    if (!marked) {
        Flush();
    } else if (full) {
        CommitFull();
    }
}

std::uint64_t Journal::QueuedCount() {
    std::lock_guard lock(queueMutex_);
    return queued_;
}

// Call with writeMutex_ held and neither of the other two locks. The queue is swapped out under
// queueMutex_, and the disk work runs without it, so Push does not wait for a commit.
void Journal::CommitQueued() {
    std::vector<Queued> batch;
    std::uint64_t last = 0;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) {
            return;
        }
        batch.swap(queue_);
        last = queued_;
    }
    ApplyBatch(batch);
    std::lock_guard marks(marksMutex_);
    {
        std::lock_guard lock(queueMutex_);
        // Advanced after a failed batch as well, since those writes are gone and will not be tried
        // again; that is why the mode is tested before the marks are cleared.
        committed_ = last;
    }
    // The file holds every marked record now; a journal turned Off keeps the marks for the next start.
    if (marksDirty_ && last >= marksNeeded_ && mode_.load() == Mode::On) {
        marks_->Clear();
        marksDirty_ = false;
    }
}

void Journal::WriterLoop(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(queueMutex_);
            // Woken by the first write after a commit, or by stop; what is queued at stop is still committed.
            writerIdle_ = true;
            queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); });
            writerIdle_ = false;
            // The wait also returns on a stop request. Leaving only with an empty queue means that
            // the loop commits what is left first, and with stop requested the linger below no
            // longer delays it.
            if (queue_.empty()) {
                return;
            }
            // Writes that arrive meanwhile share the commit (a Flush may take them first).
            queueChanged_.wait_for(lock, stop, kLinger, [&] { return queue_.size() >= kLargeBatch; });
        }
        // Taken only after queueMutex_ is released, to keep the lock order. If a Flush emptied the
        // queue in between, CommitQueued finds nothing and returns.
        std::lock_guard write(writeMutex_);
        CommitQueued();
    }
}

namespace {

using QueuedWrite = std::variant<FileRecord, std::function<base::Result<void>(Writer&)>>;

// A file's records that meet in one batch (queued, created, sent, uploaded at a few thousand files
// a second) become one upsert: the last record with the last media id any of them carried, which
// is the row the upserts one after another would leave. Any other write between two records (a run
// begun, everything forgotten) keeps them apart. Returns which entries were folded into a later one.
std::vector<bool> FoldFileRecords(std::vector<QueuedWrite>& batch) {
    std::vector<bool> folded(batch.size(), false);
    // Keys view the paths of records that stay in the batch unchanged until it is applied.
    std::unordered_map<std::string_view, std::size_t> latest;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto* file = std::get_if<FileRecord>(&batch[i]);
        if (file == nullptr) {
            // Folding across another kind of write would change the result: a record before
            // ForgetAll must be erased, not merged into one that comes after it.
            latest.clear();
            continue;
        }
        auto [found, inserted] = latest.try_emplace(file->relativePath.text(), i);
        if (inserted) {
            continue;
        }
        // Take one file queued, then created with id M, then uploaded without an id. The second
        // record folds the first, the third takes over M and folds the second, and a single upsert
        // writes uploaded with M.
        auto& earlier = std::get<FileRecord>(batch[found->second]);
        // The same path in two runs makes two rows, so neither record is folded. The later one
        // takes the slot in the map; a further record of the first run is then written by itself,
        // which costs an upsert but gives the same rows.
        if (earlier.run == file->run) {
            if (!file->mediaId) {
                file->mediaId = std::move(earlier.mediaId);
            }
            folded[found->second] = true;
        }
        found->second = i;
    }
    return folded;
}

base::Result<void> ApplyFile(Writer& writer, const FileRecord& file) {
    writer.recordFile.Bind(1, file.run.text())
        .Bind(2, file.relativePath.text())
        .Bind(3, file.size)
        .Bind(4, file.mtimeNs)
        .Bind(5, file.flightTraceId.text());
    if (file.mediaId) {
        writer.recordFile.Bind(6, file.mediaId->text());
    } else {
        // NULL must be bound explicitly: SQLite keeps bindings across a reset, so the previous
        // file's media id would otherwise be written to this one.
        writer.recordFile.Bind(6, std::nullopt);
    }
    writer.recordFile.Bind(7, ToText(file.state)).Bind(8, ToText(file.cause)).Bind(9, file.attempts);
    return Writer::RunOnce(writer.recordFile);
}

}  // namespace

// Writes the batch in one transaction, in queue order. It uses the writer connection, so the
// caller holds writeMutex_. Nothing is returned: callers learn of a failed batch from the mode.
void Journal::ApplyBatch(std::vector<Queued>& batch) {
    if (mode_.load() != Mode::On) {
        return;
    }
    const std::vector<bool> folded = FoldFileRecords(batch);
    sqlite3* db = writer_->db.get();
    // The error code is turned into a reason before the ROLLBACK, which would replace it.
    auto fail = [&](const base::Error& error) {
        std::string reason = OffReason(ErrorCode(db), error);
        (void)sqlite::Exec(db, "ROLLBACK");
        TurnOff(reason.empty() ? "the journal cannot be written: " + error.message : reason);
    };
    if (auto begun = Writer::RunOnce(writer_->begin); !begun) {
        fail(begun.error());
        return;
    }
    writer_->forgot = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (folded[i]) {
            continue;
        }
        const auto* file = std::get_if<FileRecord>(&batch[i]);
        // When SQLite refuses a row for a constraint it undoes that statement only and leaves the
        // transaction open, so the loop can go on and the rest of the batch still commits.
        if (auto applied = file != nullptr ? ApplyFile(*writer_, *file) : std::get<Write>(batch[i])(*writer_); !applied) {
            // A write the schema refuses (a file of an unknown run) is dropped alone; anything
            // else means the file itself is in trouble.
            if (!OffReason(ErrorCode(db), applied.error()).empty()) {
                fail(applied.error());
                return;
            }
        }
    }
    if (auto committed = Writer::RunOnce(writer_->commit); !committed) {
        fail(committed.error());
        return;
    }
    // Runs after the COMMIT because SQLite cannot checkpoint inside a write transaction. The
    // result is ignored, as the deletion itself is already committed.
    if (writer_->forgot) {
        // Forgotten history must not linger in the write-ahead log either.
        (void)sqlite::Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

// Runs one query at a time on the reader connection. It sees committed rows only, not what still
// waits in queue_, so a caller that needs its own latest writes calls Flush first. A read that
// found the database busy fails by itself without turning the journal Off, since the lock may be
// gone at the next call.
template <typename F>
auto Journal::Read(F&& fn) -> decltype(fn(std::declval<Reader&>())) {
    if (mode_.load() == Mode::Off || reader_ == nullptr) {
        return base::Fail(status().reason);
    }
    std::lock_guard lock(readMutex_);
    auto result = std::forward<F>(fn)(*reader_);
    if (!result) {
        if (std::string reason = OffReason(ErrorCode(reader_->db.get()), result.error());
            !reason.empty() && (ErrorCode(reader_->db.get()) & 0xff) != SQLITE_BUSY) {
            TurnOff(reason);
        }
    }
    return result;
}

// Newest first; rowid settles the order of runs that started in the same millisecond.
base::Result<std::vector<RunSummary>> Journal::UnfinishedRuns(const Label& userEmail, const Label& organization) {
    return Read([&](Reader& reader) -> base::Result<std::vector<RunSummary>> {
        auto statement = sqlite::Statement::Prepare(
            reader.db.get(), std::string(kSummaryColumns) + R"sql(
WHERE r.ended_at IS NULL AND r.user_email = ?1 AND r.organization = ?2
GROUP BY r.id ORDER BY r.started_at DESC, r.rowid DESC)sql");
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        statement->Bind(1, userEmail.text()).Bind(2, organization.text());
        return Summaries(*statement);
    });
}

base::Result<std::vector<RunSummary>> Journal::History(std::size_t count) {
    return Read([&](Reader& reader) -> base::Result<std::vector<RunSummary>> {
        auto statement = sqlite::Statement::Prepare(reader.db.get(), std::string(kSummaryColumns) + R"sql(
GROUP BY r.id ORDER BY r.started_at DESC, r.rowid DESC LIMIT ?1)sql");
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        // A negative LIMIT means no limit in SQLite, so a count above INT64_MAX is capped before
        // the cast could turn it negative. A count of 0 gives an empty list.
        statement->Bind(1, static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)));
        return Summaries(*statement);
    });
}

// A run the journal does not know gives an empty list, not an error. One entry that does not parse
// fails the whole call.
base::Result<std::vector<FileRecord>> Journal::FilesOf(const RunId& run) {
    return Read([&](Reader& reader) -> base::Result<std::vector<FileRecord>> {
        auto statement = sqlite::Statement::Prepare(reader.db.get(), R"sql(
SELECT relative_path, size, mtime_ns, flight_trace_id, media_id, state, cause, attempts
FROM files WHERE run_id = ?1 ORDER BY relative_path)sql");
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        statement->Bind(1, run.text());
        std::vector<FileRecord> files;
        while (true) {
            auto row = statement->Step();
            if (!row) {
                return tl::unexpected(row.error());
            }
            if (!*row) {
                return files;
            }
            auto path = RelativePath::Parse(statement->Text(0));
            auto trace = FlightTraceId::Parse(statement->Text(3));
            auto state = FileStateFromText(statement->Text(5));
            auto cause = CauseFromText(statement->Text(6));
            std::optional<MediaId> media;
            // NULL is a file without a media id yet; a stored text that does not parse is an error
            // here, unlike in Arrivals, which passes over it.
            if (auto stored = statement->OptionalText(4)) {
                auto parsed = MediaId::Parse(*stored);
                if (!parsed) {
                    return tl::unexpected(Unreadable());
                }
                media = std::move(*parsed);
            }
            if (!path || !trace || !state || !cause) {
                return tl::unexpected(Unreadable());
            }
            files.push_back(FileRecord{.run = run,
                                       .relativePath = std::move(*path),
                                       .size = statement->Int(1),
                                       .mtimeNs = statement->Int(2),
                                       .flightTraceId = std::move(*trace),
                                       .mediaId = std::move(media),
                                       .state = *state,
                                       .cause = *cause,
                                       .attempts = statement->Int(7)});
        }
    });
}

// Answers in the order of `files`. A file that was sent but not yet uploaded counts as false;
// Arrivals tells the two apart.
base::Result<std::vector<bool>> Journal::AlreadyUploaded(const FolderKey& folder, std::span<const FileKey> files) {
    return Arrivals(folder, files).map([](const std::vector<Arrival>& arrivals) {
        std::vector<bool> uploaded;
        uploaded.reserve(arrivals.size());
        for (const auto& arrival : arrivals) {
            uploaded.push_back(arrival.uploaded);
        }
        return uploaded;
    });
}

// Answers one Arrival for each entry of `files`, in the same order. Path, size and modification
// time must all match, so a changed file counts as new; the user is not compared. An uploaded row
// wins over a sent one even from an older run, and between equals the newest run decides.
base::Result<std::vector<Arrival>> Journal::Arrivals(const FolderKey& folder, std::span<const FileKey> files) {
    if (mode_.load() == Mode::On) {
        // A process that ended while this one ran (the command-line tool beside the window) left
        // its sent marks; without them its stored bytes would be sent again.
        std::lock_guard write(writeMutex_);
        RecoverSent(path_);
    }
    return Read([&](Reader& reader) -> base::Result<std::vector<Arrival>> {
        auto statement = sqlite::Statement::Prepare(reader.db.get(), R"sql(
SELECT f.state = 'uploaded', f.media_id FROM files AS f JOIN runs AS r ON r.id = f.run_id
WHERE f.relative_path = ?4 AND f.size = ?5 AND f.mtime_ns = ?6
  AND (f.state = 'uploaded' OR (f.state = 'sent' AND f.media_id IS NOT NULL))
  AND r.organization = ?1 AND r.drone = ?2 AND r.top_folder = ?3
ORDER BY f.state = 'uploaded' DESC, r.started_at DESC, r.rowid DESC LIMIT 1)sql");
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        // One snapshot and one statement for the whole folder.
        if (auto begun = sqlite::Exec(reader.db.get(), "BEGIN"); !begun) {
            return tl::unexpected(begun.error());
        }
        std::vector<Arrival> arrivals;
        arrivals.reserve(files.size());
        for (const auto& file : files) {
            statement->Bind(1, folder.organization.text())
                .Bind(2, folder.drone.text())
                .Bind(3, folder.topFolder.text())
                .Bind(4, file.relativePath.text())
                .Bind(5, file.size)
                .Bind(6, file.mtimeNs);
            auto row = statement->Step();
            if (!row) {
                (void)sqlite::Exec(reader.db.get(), "ROLLBACK");
                // Without the rollback above, the snapshot would stay open on the shared reader
                // connection and the next BEGIN would fail.
                return tl::unexpected(row.error());
            }
            // Left as it is when no row matched: neither uploaded nor sent.
            Arrival arrival;
            if (*row) {
                arrival.uploaded = statement->Int(0) != 0;
                if (!arrival.uploaded) {
                    // A media id this version cannot read is no knowledge: the file goes anew.
                    if (auto media = MediaId::Parse(statement->OptionalText(1).value_or(""))) {
                        arrival.sentMedia = std::move(*media);
                    }
                }
            }
            arrivals.push_back(std::move(arrival));
            // SQLite refuses new bindings on a statement that stands on a row, so it is rewound
            // before the next file.
            statement->Reset();
        }
        (void)sqlite::Exec(reader.db.get(), "COMMIT");
        return arrivals;
    });
}

// Uses the states that Arrivals accepts but no file keys: true says that something of this folder
// arrived, not that a given file is unchanged.
base::Result<bool> Journal::HasArrivals(const FolderKey& folder) {
    if (mode_.load() == Mode::On) {
        // As in Arrivals: another process's marks may hold the only stored bytes.
        std::lock_guard write(writeMutex_);
        RecoverSent(path_);
    }
    return Read([&](Reader& reader) -> base::Result<bool> {
        auto statement = sqlite::Statement::Prepare(reader.db.get(), R"sql(
SELECT EXISTS (SELECT 1 FROM files AS f JOIN runs AS r ON r.id = f.run_id
WHERE r.organization = ?1 AND r.drone = ?2 AND r.top_folder = ?3
  AND (f.state = 'uploaded' OR (f.state = 'sent' AND f.media_id IS NOT NULL))))sql");
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        statement->Bind(1, folder.organization.text()).Bind(2, folder.drone.text()).Bind(3, folder.topFolder.text());
        auto row = statement->Step();
        if (!row) {
            return tl::unexpected(row.error());
        }
        // EXISTS yields a row holding 0 or 1, so the value decides, not the presence of the row.
        return *row && statement->Int(0) != 0;
    });
}

}  // namespace journal
