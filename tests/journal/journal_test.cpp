/*
 * Drives a journal of upload runs and their files, kept in SQLite, both through its own calls and
 * through raw SQL connections to the same path. Writes such as BeginRun and RecordFile return
 * nothing to check: they are queued, and Flush waits until they are handled. A typical test
 * therefore opens, queues, flushes and then queries. Trouble shows in status(), whose mode is On,
 * ReadOnly or Off with a reason, and in reads that return an error. Tests that compare the file's
 * bytes afterwards close the journal first, since an open connection can still change them.
 */
#include "journal/journal.hpp"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "journal/location.hpp"
#include "journal/schema.hpp"
#include "journal/sqlite.hpp"
#include "support/temp_tree.hpp"
#include "journal/journal_fixture.hpp"

namespace {

using namespace journal_testing;

// Opening and closing once leaves a file with the full current schema, which a raw connection then
// lists. The set is compared whole, so a column that disappears fails the test just as a new one
// does.
TEST_F(JournalTest, TheSchemaHasOnlyTheKnownColumnsAndNoneForASecret) {
    Open().reset();
    auto raw = Raw(path_);
    std::set<std::string> columns;
    for (const auto* table : {"runs", "files"}) {
        auto info = journal::sqlite::Statement::Prepare(raw.get(), std::string("PRAGMA table_info(") + table + ")").value();
        // An error in Step ends the loop like the end of the rows does; it would then show up as
        // columns missing from the comparison below.
        while (info.Step().value_or(false)) {
            columns.insert(std::string(table) + "." + info.Text(1));
        }
    }
    // A new column must be added here on purpose, after asking whether it could hold a secret.
    EXPECT_EQ(columns, (std::set<std::string>{"runs.id", "runs.started_at", "runs.ended_at", "runs.user_email",
                                              "runs.organization", "runs.drone", "runs.top_folder", "runs.state",
                                              "files.run_id", "files.relative_path", "files.size", "files.mtime_ns",
                                              "files.flight_trace_id", "files.media_id", "files.state", "files.cause",
                                              "files.attempts"}));
    // The words are looked for anywhere in the qualified name, so even a harmless
    // files.encoded_path would be refused, because "encoded" contains "code".
    for (const auto& column : columns) {
        for (const auto* word : {"token", "code", "url", "secret", "signature", "password"}) {
            EXPECT_EQ(column.find(word), std::string::npos) << column;
        }
    }
}

// The link's target is an ordinary file with known text, so a journal that followed the link would
// either replace that text or report some other reason than the link.
TEST_F(JournalTest, ASymbolicLinkAtThePathTurnsTheJournalOffAndItsTargetStaysUntouched) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    auto target = tree_.File("elsewhere/target.sqlite3", "not yours");
    tree_.Dir("state/zovarez");
    tree_.Link(target, "state/zovarez/journal.sqlite3");
    auto journal = Open();
    EXPECT_EQ(journal->status().mode, Mode::Off);
    EXPECT_NE(journal->status().reason.find("symbolic link"), std::string::npos);
    // In mode Off the calls are still accepted and Flush still returns, so callers need no check
    // of their own. Flushing before the comparison gives a wrongly queued write the chance to
    // reach the target and be noticed.
    journal->BeginRun(NewRun("run-1"));
    journal->Flush();
    EXPECT_EQ(Bytes(target), "not yours");
}

// Builds a valid journal, marks it as version 99, and then tries each kind of change on it.
// Reading must still work, while the bytes of the file must be the same after closing as before
// opening.
TEST_F(JournalTest, AJournalOfANewerVersionIsReadButNeverRewritten) {
    tree_.Dir("state/zovarez");
    {
        auto raw = journal::sqlite::Open(path_, journal::sqlite::Access::ReadWrite, 0);
        ASSERT_FALSE(raw.has_value());  // Open never creates: PrepareFile does
    }
    ASSERT_TRUE(journal::PrepareFile(path_).has_value());
    {
        auto raw = Raw(path_);
        // WAL mode is recorded in the database header. Setting it before the snapshot means that a
        // later open finds it in place; a switch at that point would change the bytes compared at
        // the end.
        ASSERT_TRUE(journal::sqlite::Exec(raw.get(), "PRAGMA journal_mode = WAL").has_value());
        ASSERT_TRUE(journal::Migrate(raw.get()).has_value());
        // The insert names no columns, so its eight values must follow the order of the runs
        // table, from id to state. The extra table shows that the version is judged first: in a
        // journal of the current version an unknown table means Off, here the result is ReadOnly.
        ASSERT_TRUE(journal::sqlite::Exec(raw.get(), R"sql(
INSERT INTO runs VALUES ('run-old', 1000, NULL, 'pilot@example.com', 'org-1', 'drone-1', '/survey', 'running');
CREATE TABLE something_new (x);
PRAGMA user_version = 99;)sql").has_value());
    }
    // Taken after the raw connection has closed, because SQLite moves the WAL into the main file
    // when the last connection closes. An earlier snapshot could lack the rows just inserted.
    const std::string before = Bytes(path_);

    auto journal = Open();
    EXPECT_EQ(journal->status().mode, Mode::ReadOnly);
    EXPECT_NE(journal->status().reason.find("newer version"), std::string::npos);
    journal->BeginRun(NewRun("run-new"));
    // This names run-old, which exists, so the record cannot be dropped merely for lack of its
    // run; only the read-only mode keeps it out.
    journal->RecordFile(File("run-old", "a.jpg", FileState::Uploaded));
    // A retention of zero days and ForgetAll are the widest deletions the journal offers. That
    // run-old is still listed below shows that ForgetAll did nothing.
    journal->PruneFinished(std::chrono::days(0));
    journal->ForgetAll();
    journal->Flush();
    auto unfinished = journal->UnfinishedRuns(Label("pilot@example.com"), Label("org-1"));
    ASSERT_TRUE(unfinished.has_value()) << unfinished.error().message;
    ASSERT_EQ(unfinished->size(), 1u);
    EXPECT_EQ(unfinished->front().id.text(), "run-old");
    // Closing may write too, for example by a checkpoint, so the bytes are compared only after it.
    journal.reset();

    EXPECT_EQ(Bytes(path_), before);
}

TEST_F(JournalTest, AVersion1JournalIsMigratedKeepingItsRuns) {
    ASSERT_TRUE(journal::PrepareFile(path_).has_value());
    {
        auto raw = Raw(path_);
        // The second argument stops the migration at version 1, which gives a genuine old file to
        // upgrade instead of a hand-written imitation of its schema.
        ASSERT_TRUE(journal::Migrate(raw.get(), 1).has_value());
        ASSERT_EQ(Single(raw.get(), "PRAGMA user_version"), 1);
        // A version 1 row of files has eight values and ends with the cause. The attempts column
        // comes with a later version, so these inserts would fail against the current schema.
        ASSERT_TRUE(journal::sqlite::Exec(raw.get(), R"sql(
INSERT INTO runs VALUES ('run-1', 1000, NULL, 'pilot@example.com', 'org-1', 'drone-1', '/home/pilot/survey', 'running');
INSERT INTO files VALUES ('run-1', 'a.jpg', 10, 20, 'trace-1', 'media-1', 'uploaded', '');
INSERT INTO files VALUES ('run-1', 'b.jpg', 10, 20, 'trace-1', NULL, 'queued', '');)sql").has_value());
    }

    auto journal = Open();
    ASSERT_EQ(journal->status().mode, Mode::On) << journal->status().reason;
    auto files = journal->FilesOf(Id("run-1"));
    ASSERT_TRUE(files.has_value()) << files.error().message;
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].mediaId->text(), "media-1");
    // Rows from before the attempts column existed read as zero attempts.
    EXPECT_EQ((*files)[0].attempts, 0);
    EXPECT_EQ((*files)[1].state, FileState::Queued);
    FolderKey folder{Label("org-1"), Label("drone-1"), journal::FolderPath::Parse("/home/pilot/survey").value()};
    // Size 10 and modification time 20 are those of the a.jpg row. An upload recorded under
    // version 1 must still be recognised, or the file would be sent again after an upgrade.
    std::vector<FileKey> keys{{journal::RelativePath::Parse("a.jpg").value(), 10, 20}};
    EXPECT_EQ(journal->AlreadyUploaded(folder, keys).value(), std::vector<bool>{true});
    journal.reset();
    auto raw = Raw(path_);
    // Read through a separate connection once the journal is closed, so this is the version stored
    // in the file and not one held in memory.
    EXPECT_EQ(Single(raw.get(), "PRAGMA user_version"), journal::kSchemaVersion);
}

TEST_F(JournalTest, AFileOfGarbageTurnsTheJournalOffAndIsLeftAsItWas) {
    std::string garbage(8192, '\0');
    // A fixed formula gives the same bytes on each run: since 7919 % 251 is 138, they start 0,
    // 138, 25. SQLite files begin with the text "SQLite format 3", so this cannot pass for a
    // database, and it is not empty either, which SQLite would accept as a new one.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
    tree_.File("state/zovarez/journal.sqlite3", garbage);

    auto journal = Open();
    EXPECT_EQ(journal->status().mode, Mode::Off);
    EXPECT_NE(journal->status().reason.find("damaged"), std::string::npos) << journal->status().reason;
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "a.jpg", FileState::Uploaded));
    journal->Flush();
    // With the journal Off, reads return an error and not an empty list, so a caller can tell "no
    // runs" from "cannot know".
    EXPECT_FALSE(journal->History(10).has_value());
    EXPECT_FALSE(journal->FilesOf(Id("run-1")).has_value());
    journal.reset();
    EXPECT_EQ(Bytes(path_), garbage);
}

// Each turn makes a journal that would be accepted and adds one schema object to it: a trigger, a
// view, a table or an index. The addition is thus the only reason for Off, and the reason text has
// to say so.
TEST_F(JournalTest, AJournalWithTablesOrCodeThisProgramDidNotMakeIsTurnedOffAndNeverWritten) {
    const char* additions[] = {
        "CREATE TRIGGER wipe AFTER INSERT ON files BEGIN DELETE FROM runs; END;",
        "CREATE VIEW everything AS SELECT * FROM runs;",
        "CREATE TABLE other (x);",
        "CREATE INDEX files_by_media ON files(media_id);",
    };
    for (const char* addition : additions) {
        // Starts each turn without the previous addition. The journal and the raw connection of
        // the last turn were closed when its loop body ended, so nothing holds the files.
        // PrepareFile then has to make the directories again as well as the file.
        std::filesystem::remove_all(tree_.Path("state"));
        ASSERT_TRUE(journal::PrepareFile(path_).has_value());
        {
            auto raw = Raw(path_);
            ASSERT_TRUE(journal::Migrate(raw.get()).has_value());
            ASSERT_TRUE(journal::sqlite::Exec(raw.get(), addition).has_value()) << addition;
        }
        auto journal = Open();
        EXPECT_EQ(journal->status().mode, Mode::Off) << addition;
        EXPECT_NE(journal->status().reason.find("did not make"), std::string::npos) << journal->status().reason;
        journal->BeginRun(NewRun("run-1"));
        journal->Flush();
        journal.reset();
        auto raw = Raw(path_);
        // The trigger fires on inserts into files, and this test only begins a run. A run that was
        // written by mistake would therefore still be there to be counted.
        EXPECT_EQ(Single(raw.get(), "SELECT COUNT(*) FROM runs"), 0) << addition;
    }
}

// One record is committed, a second is tried while another connection holds the write lock, and a
// third comes after the journal has gave up. Only the first may be in the file afterwards.
TEST_F(JournalTest, AnotherProgramHoldingTheWriteLockTurnsTheJournalOffAfterTheTimeoutWithoutDamage) {
    // The short timeout bounds how long a write waits for the lock, and so how long this test
    // takes.
    auto journal = Open(20ms);
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "a.jpg", FileState::Uploaded));
    journal->Flush();

    auto other = Raw(path_);
    // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would wait for the first
    // write and leave the journal free to commit b.jpg.
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "BEGIN IMMEDIATE").has_value());
    journal->RecordFile(File("run-1", "b.jpg", FileState::Uploaded));
    journal->Flush();
    EXPECT_EQ(journal->status().mode, Mode::Off);
    EXPECT_NE(journal->status().reason.find("busy"), std::string::npos) << journal->status().reason;
    // Once Off, the journal drops later records and does not keep them for a retry. After the
    // rollback below frees the lock, neither b.jpg nor c.jpg may turn up.
    journal->RecordFile(File("run-1", "c.jpg", FileState::Uploaded));
    journal->Flush();
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "ROLLBACK").has_value());
    journal.reset();
    other.reset();

    EXPECT_EQ(IntegrityCheck(path_), "ok");
    // Off belongs to the one journal object, not to the file: a fresh Open reads what was
    // committed before the lock.
    auto reopened = Open();
    auto files = reopened->FilesOf(Id("run-1"));
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().relativePath.text(), "a.jpg");
}

TEST_F(JournalTest, OpeningWhileAnotherProgramHoldsTheWriteLockTurnsTheJournalOff) {
    // Creates the complete journal first, so that the Open under test meets a finished file and
    // the lock is the only obstacle.
    Open().reset();
    auto other = Raw(path_);
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "BEGIN IMMEDIATE").has_value());
    // The change stays inside the uncommitted transaction, so other connections do not see version
    // 1, and the ROLLBACK below discards it. Open must report the lock as "busy" and not take the
    // file for an old or damaged one.
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "PRAGMA user_version = 1").has_value());
    auto journal = Open(20ms);
    EXPECT_EQ(journal->status().mode, Mode::Off);
    EXPECT_NE(journal->status().reason.find("busy"), std::string::npos) << journal->status().reason;
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "ROLLBACK").has_value());
    EXPECT_EQ(IntegrityCheck(path_), "ok");
}

// A writer thread turns 400 queued files into uploaded ones while this thread keeps reading the
// run's counts. Each record replaces the row of the same path, so the total must read 400
// throughout and the uploaded count may only grow.
TEST_F(JournalTest, AReaderBesideTheWriterAlwaysSeesWholeBatches) {
    constexpr int kFiles = 400;
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    for (int i = 0; i < kFiles; ++i) {
        journal->RecordFile(File("run-1", "f" + std::to_string(i) + ".jpg", FileState::Queued));
    }
    // Without this flush the first History call could find no run, or fewer than 400 files, and
    // fail for a reason that has nothing to do with concurrent reading.
    journal->Flush();

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < kFiles; ++i) {
            journal->RecordFile(File("run-1", "f" + std::to_string(i) + ".jpg", FileState::Uploaded));
            // Flushes at 0, 25, and so on up to 375: the first covers one file and the next
            // fifteen cover 25 each, which makes 376. The flush after the loop commits the
            // remaining 24.
            if (i % 25 == 0) journal->Flush();
        }
        journal->Flush();
        writing = false;
    });
    std::int64_t lastUploaded = 0;
    int reads = 0;
    bool consistent = true;
    // The second condition ensures at least one read even if the writer finishes before this loop
    // starts.
    while (writing.load() || reads == 0) {
        auto history = journal->History(1);
        ASSERT_TRUE(history.has_value()) << history.error().message;
        ASSERT_EQ(history->size(), 1u);
        const auto& run = history->front();
        // Once false, the flag stays false, so a single bad read among many fails the test after
        // the writer has been joined.
        consistent = consistent && run.files == kFiles && run.uploaded >= lastUploaded && run.uploaded <= kFiles;
        lastUploaded = run.uploaded;
        ++reads;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(journal->History(1)->front().uploaded, kFiles);
    EXPECT_EQ(journal->status().mode, Mode::On);
}

TEST_F(JournalTest, WritesQueuedBeforeTheJournalClosesAreCommitted) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "a.jpg", FileState::Sent));
    // No Flush comes before this on purpose: closing has to commit what is still queued, or the
    // last records of a program that ends normally would be lost.
    journal.reset();
    auto files = Open()->FilesOf(Id("run-1"));
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().state, FileState::Sent);
}

// Eight workers record 40 files each, 320 in all, and flush after each one. Flushes may share a
// commit, but none may return before the caller's own record can be read through another
// connection.
TEST_F(JournalTest, EachFlushOfManyWorkersReturnsWithItsOwnWriteOnDisk) {
    constexpr int kWorkers = 8;
    constexpr int kFilesEach = 40;
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    journal->Flush();
    // A second connection, as a program started after a crash would read the file.
    auto other = Open();
    std::atomic<int> missing{0};
    {
        // The jthreads join when the vector goes out of scope at the end of this block, so the
        // count checked below is final and the captured references outlive the threads.
        std::vector<std::jthread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            // The worker number is captured by value because the loop goes on changing it while
            // the threads run.
            workers.emplace_back([&, w] {
                for (int i = 0; i < kFilesEach; ++i) {
                    // Names such as "w3-17.jpg" occur once in the whole test, so finding one
                    // proves that this worker's own write arrived and not a neighbour's.
                    const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i) + ".jpg";
                    journal->RecordFile(File("run-1", name, FileState::Sent));
                    journal->Flush();
                    auto files = other->FilesOf(Id("run-1"));
                    // A read that fails counts as a missing record too, so errors on the second
                    // connection cannot go unnoticed.
                    if (!files || std::none_of(files->begin(), files->end(),
                                               [&](const FileRecord& f) { return f.relativePath.text() == name; })) {
                        ++missing;
                    }
                }
            });
        }
    }
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(journal->status().mode, Mode::On);
}

TEST_F(JournalTest, AWriteNobodyFlushesReachesTheFileSoonAfter) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "a.jpg", FileState::Uploaded));
    auto other = Open();
    // Waits up to twenty times the linger, looking about every tenth of it. The wide margin allows
    // for a slow machine, while a prompt write ends the loop at its first sighting.
    const auto deadline = std::chrono::steady_clock::now() + journal::kLinger * 20;
    std::size_t seen = 0;
    while (seen == 0 && std::chrono::steady_clock::now() < deadline) {
        if (auto files = other->FilesOf(Id("run-1"))) seen = files->size();
        if (seen == 0) std::this_thread::sleep_for(journal::kLinger / 10);
    }
    EXPECT_EQ(seen, 1u);
}

// A run holds one row per path. The later record has no media id and must not erase the earlier
// "media-42", whereas its state, cause and attempts replace the old ones.
TEST_F(JournalTest, AFileKeepsItsMediaIdAndTheLatestStateAcrossRecords) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    auto created = File("run-1", "a.jpg", FileState::Created);
    created.mediaId = journal::MediaId::Parse("media-42").value();
    journal->RecordFile(created);
    auto failed = File("run-1", "a.jpg", FileState::Failed);
    failed.cause = Cause::ServerError;
    failed.attempts = 3;
    journal->RecordFile(failed);
    // The run was never begun, so this record has nowhere to go. It must not take the rest of its
    // batch with it or turn the journal off, which the checks on the mode and on a.jpg confirm.
    journal->RecordFile(File("never-begun", "x.jpg", FileState::Uploaded));  // dropped alone
    journal->Flush();

    EXPECT_EQ(journal->status().mode, Mode::On);
    auto files = journal->FilesOf(Id("run-1")).value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].mediaId->text(), "media-42");
    EXPECT_EQ(files[0].state, FileState::Failed);
    EXPECT_EQ(files[0].cause, Cause::ServerError);
    EXPECT_EQ(files[0].attempts, 3);
    EXPECT_TRUE(journal->FilesOf(Id("never-begun")).value().empty());
}

// A file's records committed in one batch are written as one; the rows must be those that
// committing each record on its own leaves.
struct BatchStep {
    // Decides which fields count: Record uses all of them, Begin only the run, and Forget none.
    enum class Kind { Record, Forget, Begin } kind = Kind::Record;
    std::string run;
    std::string path;
    FileState state = FileState::Queued;
    std::string media;  // "" for none
    std::int64_t size = 1000;
};

// The state comes first and the rest has defaults, so a case spells out only what it varies:
// Rec(S::Queued) is a.jpg of run-1 with 1000 bytes and no media id.
BatchStep Rec(FileState state, std::string media = "", std::string path = "a.jpg", std::string run = "run-1",
              std::int64_t size = 1000) {
    return BatchStep{BatchStep::Kind::Record, std::move(run), std::move(path), state, std::move(media), size};
}
BatchStep Forget() { return BatchStep{BatchStep::Kind::Forget, "", "", FileState::Queued, "", 0}; }
BatchStep Begin(std::string run) { return BatchStep{BatchStep::Kind::Begin, std::move(run), "", FileState::Queued, "", 0}; }

struct BatchCase {
    std::string name;
    std::vector<BatchStep> steps;
};

// Plays the steps on a fresh journal and returns the rows of each run. With `flushEach` each step
// is committed before the next is queued; without it they wait for the one flush at the end and
// can be merged. The two results are meant to be compared.
std::map<std::string, std::vector<FileRecord>> Replay(Journal& journal, const std::vector<BatchStep>& steps,
                                                      bool flushEach) {
    // Both runs are committed before the steps start, so only run-3 is unknown to the journal
    // until a case begins it.
    journal.BeginRun(NewRun("run-1"));
    journal.BeginRun(NewRun("run-2"));
    journal.Flush();
    for (const auto& step : steps) {
        switch (step.kind) {
            case BatchStep::Kind::Forget: journal.ForgetAll(); break;
            case BatchStep::Kind::Begin: journal.BeginRun(NewRun(step.run)); break;
            case BatchStep::Kind::Record: {
                auto record = File(step.run, step.path, step.state, step.size);
                if (!step.media.empty()) record.mediaId = journal::MediaId::Parse(step.media).value();
                journal.RecordFile(std::move(record));
                break;
            }
        }
        if (flushEach) journal.Flush();
    }
    journal.Flush();
    std::map<std::string, std::vector<FileRecord>> rows;
    // A run that was never begun gives an empty list and not an error, so run-3 can be asked for
    // in each case.
    for (const char* run : {"run-1", "run-2", "run-3"}) rows[run] = journal.FilesOf(Id(run)).value();
    return rows;
}

TEST_F(JournalTest, AFilesRecordsCommittedTogetherLeaveTheRowsOfOneCommitEach) {
    using S = FileState;
    // The risk is in merging a file's records too eagerly. In the first case the last record has
    // no media id, yet the row must keep m-1. After Forget() the opposite holds: m-1 is gone, and
    // the later Uploaded must not bring it back. With run-3 the first record comes before its run
    // and is dropped, so m-1 must not slip into the row written after Begin.
    const std::vector<BatchCase> cases = {
        {"a whole upload", {Rec(S::Queued), Rec(S::Created, "m-1"), Rec(S::Sent, "m-1"), Rec(S::Uploaded)}},
        {"a later entry replaces the media id", {Rec(S::Created, "m-1"), Rec(S::Created, "m-2"), Rec(S::Failed)}},
        {"a changed size is the last one's", {Rec(S::Queued, "", "a.jpg", "run-1", 5), Rec(S::Created, "m-1", "a.jpg", "run-1", 7)}},
        {"files interleaved", {Rec(S::Created, "m-a", "a.jpg"), Rec(S::Created, "m-b", "b.jpg"), Rec(S::Uploaded, "", "a.jpg"),
                               Rec(S::Sent, "", "b.jpg")}},
        {"the same path in two runs", {Rec(S::Created, "m-1", "a.jpg", "run-1"), Rec(S::Queued, "", "a.jpg", "run-2"),
                                       Rec(S::Uploaded, "", "a.jpg", "run-1"), Rec(S::Created, "m-2", "a.jpg", "run-2")}},
        {"forgetting between records", {Rec(S::Created, "m-1"), Forget(), Begin("run-1"), Rec(S::Uploaded)}},
        {"a record of a run not begun yet", {Rec(S::Created, "m-1", "a.jpg", "run-3"), Begin("run-3"),
                                             Rec(S::Uploaded, "", "a.jpg", "run-3")}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree_.Path("state"));
        std::map<std::string, std::vector<FileRecord>> oneByOne;
        {
            auto journal = Open();
            oneByOne = Replay(*journal, c.steps, true);
            EXPECT_EQ(journal->status().mode, Mode::On) << c.name;
        }
        std::filesystem::remove_all(tree_.Path("state"));
        auto journal = Open();
        const auto together = Replay(*journal, c.steps, false);
        EXPECT_EQ(journal->status().mode, Mode::On) << c.name;
        for (const auto& [run, rows] : oneByOne) {
            const auto& other = together.at(run);
            // Stops here when the counts differ, because the loop below uses the same index in
            // both lists.
            ASSERT_EQ(rows.size(), other.size()) << c.name << ", " << run;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].relativePath, other[i].relativePath) << c.name;
                EXPECT_EQ(rows[i].state, other[i].state) << c.name << ", " << rows[i].relativePath.text();
                EXPECT_EQ(rows[i].size, other[i].size) << c.name;
                EXPECT_EQ(rows[i].mediaId, other[i].mediaId) << c.name << ", " << rows[i].relativePath.text();
            }
        }
    }
}

// The ended run and those of another user or organization must stay out of the list. The four
// files of "newer" have four different states: Sent has no counter of its own, so the total is 4
// while uploaded, skipped and failed are 1 each.
TEST_F(JournalTest, UnfinishedRunsAreThoseOfTheUserAndOrganizationMostRecentFirstWithCounts) {
    auto journal = Open();
    journal->BeginRun(NewRun("older", kNow - 2h));
    journal->BeginRun(NewRun("newer", kNow - 1h));
    journal->BeginRun(NewRun("ended", kNow - 30min));
    journal->EndRun(Id("ended"), RunState::Completed, kNow);
    journal->BeginRun(NewRun("other-user", kNow, "someone@example.com"));
    journal->BeginRun(NewRun("other-org", kNow, "pilot@example.com", "org-2"));
    journal->RecordFile(File("newer", "a.jpg", FileState::Uploaded));
    journal->RecordFile(File("newer", "b.jpg", FileState::Sent));
    journal->RecordFile(File("newer", "c.jpg", FileState::Skipped));
    journal->RecordFile(File("newer", "d.jpg", FileState::Failed));
    journal->Flush();

    auto runs = journal->UnfinishedRuns(Label("pilot@example.com"), Label("org-1")).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id.text(), "newer");
    EXPECT_EQ(runs[1].id.text(), "older");
    EXPECT_EQ(runs[0].files, 4);
    EXPECT_EQ(runs[0].uploaded, 1);
    EXPECT_EQ(runs[0].skipped, 1);
    EXPECT_EQ(runs[0].failed, 1);
    EXPECT_EQ(runs[0].topFolder, "/home/pilot/survey");
    EXPECT_EQ(runs[0].startedAt, kNow - 1h);
    EXPECT_EQ(runs[1].files, 0);

    // Discarding one and resuming the ended one.
    journal->EndRun(Id("older"), RunState::Discarded, kNow);
    // Beginning a run whose id is already known reopens it: the state is running again and the end
    // time is cleared. Having started 30 minutes ago, it now comes ahead of "newer", which started
    // an hour ago.
    journal->BeginRun(NewRun("ended", kNow - 30min));
    journal->Flush();
    runs = journal->UnfinishedRuns(Label("pilot@example.com"), Label("org-1")).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id.text(), "ended");
    EXPECT_EQ(runs[1].id.text(), "newer");
    EXPECT_FALSE(runs[0].endedAt.has_value());
}

TEST_F(JournalTest, HistoryListsTheLastRunsOfAnyoneWithTheirEnd) {
    auto journal = Open();
    for (int i = 0; i < 5; ++i) {
        // Start times run from ten hours ago for run-0 to six hours ago for run-4, so the last
        // three, most recent first, are run-4, run-3 and run-2.
        journal->BeginRun(NewRun("run-" + std::to_string(i), kNow - std::chrono::hours(10 - i)));
    }
    journal->EndRun(Id("run-4"), RunState::Cancelled, kNow - 1h);
    journal->EndRun(Id("run-3"), RunState::Running, kNow);  // not an end: ignored
    journal->Flush();

    auto history = journal->History(3).value();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].id.text(), "run-4");
    EXPECT_EQ(history[0].state, RunState::Cancelled);
    EXPECT_EQ(history[0].endedAt, kNow - 1h);
    EXPECT_EQ(history[1].id.text(), "run-3");
    EXPECT_EQ(history[1].state, RunState::Running);
    EXPECT_EQ(history[2].id.text(), "run-2");
    // A limit of zero means no runs, not "no limit".
    EXPECT_TRUE(journal->History(0).value().empty());
}

// All three runs started 200 days ago, so only their end can tell them apart. Ends 91 and 89 days
// ago lie on either side of the default retention, and the run that never ended is kept whatever
// its age.
TEST_F(JournalTest, PruningDropsOnlyFinishedRunsOlderThanTheRetentionWithTheirFiles) {
    auto journal = Open();
    journal->BeginRun(NewRun("old-finished", kNow - std::chrono::days(200)));
    journal->EndRun(Id("old-finished"), RunState::Completed, kNow - std::chrono::days(91));
    // Records are still accepted for a run that has ended; here they provide a file row that must
    // go together with its run.
    journal->RecordFile(File("old-finished", "a.jpg", FileState::Uploaded));
    journal->BeginRun(NewRun("recent-finished", kNow - std::chrono::days(200)));
    journal->EndRun(Id("recent-finished"), RunState::Failed, kNow - std::chrono::days(89));
    journal->BeginRun(NewRun("old-unfinished", kNow - std::chrono::days(200)));
    journal->PruneFinished();
    journal->Flush();

    std::set<std::string> left;
    auto history = journal->History(10);
    ASSERT_TRUE(history.has_value());
    for (const auto& run : *history) left.insert(run.id.text());
    EXPECT_EQ(left, (std::set<std::string>{"recent-finished", "old-unfinished"}));
    EXPECT_TRUE(journal->FilesOf(Id("old-finished")).value().empty());
}

TEST_F(JournalTest, ForgettingClearsEveryRunAndLeavesNoTraceInTheFiles) {
    auto journal = Open();
    // The folder has a distinctive name so that it can be searched for in the raw bytes below.
    journal->BeginRun(NewRun("run-1", kNow, "pilot@example.com", "org-1", "drone-1", "/home/pilot/forgettable-survey"));
    journal->RecordFile(File("run-1", "a.jpg", FileState::Uploaded));
    journal->Flush();
    journal->ForgetAll();
    journal->Flush();
    EXPECT_TRUE(journal->History(10).value().empty());
    EXPECT_TRUE(journal->FilesOf(Id("run-1")).value().empty());
    EXPECT_EQ(journal->status().mode, Mode::On);
    journal.reset();
    // Empty query results are not enough: SQLite may leave deleted content in free pages of the
    // main file and in old frames of the WAL, so both are searched for the text.
    for (const auto* suffix : {"", "-wal"}) {
        EXPECT_EQ(Bytes(path_ + suffix).find("forgettable-survey"), std::string::npos) << suffix;
    }
}

FileRecord WithMedia(FileRecord record, std::string_view media) {
    record.mediaId = journal::MediaId::Parse(media).value();
    return record;
}

// Two runs of one folder and a run of another drone cover the ways a file can have arrived. An
// upload completed in one of the folder's runs wins; failing that, the answer is the media id of
// the latest entry that was sent, so that the entry can be completed without sending the bytes
// again.
TEST_F(JournalTest, ArrivalsNameWhatACompletedRunUploadedOrElseTheLatestEntryWhoseBytesAreStored) {
    auto journal = Open();
    const auto later = kNow + 1h;
    journal->BeginRun(NewRun("run-old"));
    journal->RecordFile(WithMedia(File("run-old", "sent-twice.jpg", FileState::Sent), "m-old"));
    journal->RecordFile(WithMedia(File("run-old", "uploaded-later.jpg", FileState::Sent), "m-old-2"));
    journal->RecordFile(WithMedia(File("run-old", "created.jpg", FileState::Created), "m-created"));
    journal->RecordFile(File("run-old", "sent-without-id.jpg", FileState::Sent));
    journal->EndRun(Id("run-old"), RunState::Discarded, kNow);  // discarding forgets the offer, not the bytes
    journal->BeginRun(NewRun("run-new", later));
    journal->RecordFile(WithMedia(File("run-new", "sent-twice.jpg", FileState::Sent), "m-new"));
    journal->RecordFile(WithMedia(File("run-new", "uploaded-later.jpg", FileState::Uploaded), "m-new-2"));
    journal->BeginRun(NewRun("run-other-drone", later, "pilot@example.com", "org-1", "drone-2"));
    journal->RecordFile(WithMedia(File("run-other-drone", "other-drone.jpg", FileState::Sent), "m-drone"));
    journal->Flush();

    FolderKey folder{Label("org-1"), Label("drone-1"), journal::FolderPath::Parse("/home/pilot/survey").value()};
    struct Case {
        const char* path;
        std::int64_t size;
        bool uploaded;
        const char* sentMedia;  // "" when none
    };
    const Case cases[] = {
        {"sent-twice.jpg", 1000, false, "m-new"},         // the latest run's entry
        {"uploaded-later.jpg", 1000, true, ""},           // completed anywhere beats stored elsewhere
        {"created.jpg", 1000, false, ""},                 // an entry without bytes is created anew
        {"sent-without-id.jpg", 1000, false, ""},         // no entry to complete
        {"other-drone.jpg", 1000, false, ""},             // another drone's run
        {"sent-twice.jpg", 1001, false, ""},              // changed since
        {"never-seen.jpg", 1000, false, ""},
    };
    std::vector<FileKey> keys;
    // The modification time has to equal the one File() sets by default, since a key matches only
    // when path, size and time all agree. Otherwise even the first two cases would find nothing.
    for (const auto& c : cases) keys.push_back({journal::RelativePath::Parse(c.path).value(), c.size, 1'700'000'000'000'000'000});
    auto arrivals = journal->Arrivals(folder, keys);
    ASSERT_TRUE(arrivals.has_value()) << arrivals.error().message;
    // There is one answer per key, in the order of the keys, also for files the journal has never
    // seen; the loop below pairs them by index.
    ASSERT_EQ(arrivals->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& arrival = (*arrivals)[i];
        EXPECT_EQ(arrival.uploaded, cases[i].uploaded) << cases[i].path << " " << cases[i].size;
        EXPECT_EQ(arrival.sentMedia ? arrival.sentMedia->text() : "", cases[i].sentMedia) << cases[i].path << " " << cases[i].size;
    }
}

// HasArrivals must agree with what Arrivals could answer. The first records all fall short: one is
// queued, one created without bytes, one sent without a media id, and one uploaded for another
// drone.
TEST_F(JournalTest, AFolderHasArrivalsOnceARunOfItUploadedAFileOrStoredItsBytes) {
    auto journal = Open();
    const FolderKey folder{Label("org-1"), Label("drone-1"), journal::FolderPath::Parse("/home/pilot/survey").value()};
    // Asks the journal anew at each call, so the checks below see the change between them.
    const auto has = [&] { return journal->HasArrivals(folder).value(); };
    EXPECT_FALSE(has());
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "queued.jpg", FileState::Queued));
    journal->RecordFile(WithMedia(File("run-1", "created.jpg", FileState::Created), "m-created"));
    journal->RecordFile(File("run-1", "sent-without-id.jpg", FileState::Sent));
    journal->BeginRun(NewRun("run-other-drone", kNow, "pilot@example.com", "org-1", "drone-2"));
    journal->RecordFile(File("run-other-drone", "uploaded.jpg", FileState::Uploaded));
    journal->Flush();
    EXPECT_FALSE(has());  // nothing Arrivals could name
    // Bytes stored by another process, known only from its marks.
    {
        auto marks = journal::SentMarks::Create(path_).value();
        // In the database queued.jpg is still Queued; only the mark says that its bytes are
        // stored. The open journal must notice the mark without being reopened or flushed.
        ASSERT_TRUE(marks->Append(WithMedia(File("run-1", "queued.jpg", FileState::Sent), "m-1")).has_value());
    }
    EXPECT_TRUE(has());
    journal->BeginRun(NewRun("run-2"));
    journal->RecordFile(File("run-2", "uploaded.jpg", FileState::Uploaded));
    journal->Flush();
    EXPECT_TRUE(has());
}

// TakeOver closes the runs of one folder that are still running, except the one whose id it is
// given. A run that has already ended keeps its own state, and another folder or drone is left
// alone.
TEST_F(JournalTest, TakingOverClosesOnlyTheFoldersOtherInterruptedRuns) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-killed"));
    journal->BeginRun(NewRun("run-cancelled"));
    journal->EndRun(Id("run-cancelled"), RunState::Cancelled, kNow);
    journal->BeginRun(NewRun("run-other-folder", kNow, "pilot@example.com", "org-1", "drone-1", "/home/pilot/other"));
    journal->BeginRun(NewRun("run-other-drone", kNow, "pilot@example.com", "org-1", "drone-2"));
    journal->BeginRun(NewRun("run-new", kNow + 1h));
    journal->TakeOver(FolderKey{Label("org-1"), Label("drone-1"), journal::FolderPath::Parse("/home/pilot/survey").value()},
                      Id("run-new"), kNow + 2h);
    journal->Flush();

    std::map<std::string, RunState> states;
    // The list is kept in a variable so that it outlives the loop; looping directly over value()
    // of a temporary could refer to a result already destroyed.
    const auto history = journal->History(10).value();
    for (const auto& run : history) states.emplace(run.id.text(), run.state);
    EXPECT_EQ(states, (std::map<std::string, RunState>{{"run-killed", RunState::TakenOver},
                                                       {"run-cancelled", RunState::Cancelled},
                                                       {"run-other-folder", RunState::Running},
                                                       {"run-other-drone", RunState::Running},
                                                       {"run-new", RunState::Running}}));
    auto unfinished = journal->UnfinishedRuns(Label("pilot@example.com"), Label("org-1")).value();
    // The three are run-other-folder, run-other-drone and run-new: this query goes by user and
    // organization and ignores folder and drone.
    EXPECT_EQ(unfinished.size(), 3u);  // the one taken over has ended
}

struct UploadedCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char* name;
    const char* organization;
    const char* drone;
    const char* folder;
    const char* path;
    std::int64_t size;
    std::int64_t mtimeNs;
    bool expected;
};

// Names the case in test output instead of its bytes.
void PrintTo(const UploadedCase& c, std::ostream* out) {
    *out << c.name;
}


// JournalTest already brings the googletest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class AlreadyUploadedTest : public JournalTest, public ::testing::WithParamInterface<UploadedCase> {};

TEST_P(AlreadyUploadedTest, MatchesOnlyTheSameFileInTheSameFolderOrganizationAndDrone) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "flight/a.jpg", FileState::Uploaded, 1000, 5));
    journal->RecordFile(File("run-1", "flight/sent.jpg", FileState::Sent, 1000, 5));
    journal->RecordFile(File("run-1", "flight/failed.jpg", FileState::Failed, 1000, 5));
    journal->Flush();

    const auto& c = GetParam();
    FolderKey folder{Label(c.organization), Label(c.drone), journal::FolderPath::Parse(c.folder).value()};
    // The second key is the uploaded file itself. If the answers came back in another order, its
    // true would land in the first place and fail the cases that expect false.
    std::vector<FileKey> keys{{journal::RelativePath::Parse(c.path).value(), c.size, c.mtimeNs},
                              {journal::RelativePath::Parse("flight/a.jpg").value(), 1000, 5}};
    auto uploaded = journal->AlreadyUploaded(folder, keys);
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
    ASSERT_EQ(uploaded->size(), 2u);
    EXPECT_EQ((*uploaded)[0], c.expected);
}

// SameFile is the match, and the cases after it change one field each. OtherPath drops the
// "flight/" directory, which shows that the whole relative path counts and not just the file name.
// The last two name files recorded as Sent and Failed, neither of which counts as uploaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlreadyUploadedTest,
    ::testing::Values(UploadedCase{"SameFile", "org-1", "drone-1", "/home/pilot/survey", "flight/a.jpg", 1000, 5, true},
                      UploadedCase{"OtherSize", "org-1", "drone-1", "/home/pilot/survey", "flight/a.jpg", 1001, 5, false},
                      UploadedCase{"OtherMtime", "org-1", "drone-1", "/home/pilot/survey", "flight/a.jpg", 1000, 6, false},
                      UploadedCase{"OtherPath", "org-1", "drone-1", "/home/pilot/survey", "a.jpg", 1000, 5, false},
                      UploadedCase{"OtherDrone", "org-1", "drone-2", "/home/pilot/survey", "flight/a.jpg", 1000, 5, false},
                      UploadedCase{"OtherOrganization", "org-2", "drone-1", "/home/pilot/survey", "flight/a.jpg", 1000, 5,
                                   false},
                      UploadedCase{"OtherTopFolder", "org-1", "drone-1", "/home/pilot/other", "flight/a.jpg", 1000, 5,
                                   false},
                      UploadedCase{"SentButNotCompleted", "org-1", "drone-1", "/home/pilot/survey", "flight/sent.jpg", 1000,
                                   5, false},
                      UploadedCase{"Failed", "org-1", "drone-1", "/home/pilot/survey", "flight/failed.jpg", 1000, 5, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
