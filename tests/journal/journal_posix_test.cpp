// Journal cases that need POSIX: file modes, and a file size limit set on the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "journal/journal_fixture.hpp"
#include "journal/schema.hpp"

namespace {

using namespace journal_testing;

TEST_F(JournalTest, ANewJournalIsPrivateWriteAheadAndAtTheCurrentVersion) {
    auto journal = Open();
    ASSERT_EQ(journal->status().mode, Mode::On) << journal->status().reason;
    journal->BeginRun(NewRun("run-1"));
    // Waits for the queued work, so the files looked at below have been written to.
    journal->Flush();

    struct stat info {};
    ASSERT_EQ(::stat(tree_.Path("state/zovarez").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // SQLite keeps the -wal and -shm files beside the database while it is in use and normally
    // removes them on the last close, so the journal has to stay open here.
    for (const auto* suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::stat((path_ + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    auto raw = Raw(path_);
    EXPECT_EQ(Single(raw.get(), "PRAGMA user_version"), journal::kSchemaVersion);
    auto mode = journal::sqlite::Statement::Prepare(raw.get(), "PRAGMA journal_mode").value();
    ASSERT_TRUE(mode.Step().value_or(false));
    EXPECT_EQ(mode.Text(0), "wal");
}

TEST_F(JournalTest, AFileSizeLimitReachedMidRunTurnsTheJournalOffAndKeepsWhatWasCommitted) {
    auto journal = Open();
    journal->BeginRun(NewRun("run-1"));
    journal->RecordFile(File("run-1", "first.jpg", FileState::Uploaded));
    journal->Flush();

    // The disk is full as far as this process can tell: writes past this size fail.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the journal can handle.
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string longName(200, 'n');
    // The names alone come to over 1,000,000 bytes, about four times the 262144 allowed per file,
    // so the limit is certain to be met.
    for (int i = 0; i < 5000; ++i) {
        journal->RecordFile(File("run-1", "flight/" + longName + std::to_string(i) + ".jpg", FileState::Queued));
    }
    // Has to come before the limit is lifted, or records still queued could be written after all.
    journal->Flush();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(journal->status().mode, Mode::Off);
    EXPECT_NE(journal->status().reason.find("cannot be written"), std::string::npos) << journal->status().reason;
    // The limit is gone by now, yet the record is dropped: a journal that has turned itself off
    // stays off.
    journal->RecordFile(File("run-1", "later.jpg", FileState::Uploaded));
    journal->Flush();
    // Closes the journal first, so the check and the second Open see the file as the first one
    // left it.
    journal.reset();

    EXPECT_EQ(IntegrityCheck(path_), "ok");
    // Batches committed before the limit stay; the one that failed and every later write are gone.
    auto reopened = Open();
    auto files = reopened->FilesOf(Id("run-1"));
    ASSERT_TRUE(files.has_value()) << files.error().message;
    // 5001 is first.jpg plus the 5000 queued records, so at least one of them has to be missing.
    EXPECT_LT(files->size(), 5001u);
    std::set<std::string> paths;
    for (const auto& file : *files) paths.insert(file.relativePath.text());
    EXPECT_TRUE(paths.contains("first.jpg"));
    EXPECT_FALSE(paths.contains("later.jpg"));
}

}  // namespace
