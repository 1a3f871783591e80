// What the journal's tests share: runs and files to record, a raw second connection, and a
// journal in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "journal/journal.hpp"
#include "journal/sqlite.hpp"
#include "support/temp_tree.hpp"

namespace journal_testing {


using journal::Cause;
using journal::Clock;
using journal::FileKey;
using journal::FileRecord;
using journal::FileState;
using journal::FolderKey;
using journal::Journal;
using journal::Mode;
using journal::RunState;
using testing_support::TempTree;
using namespace std::chrono_literals;

// A fixed instant, used both as the journal's clock and as the default start of a run, so results
// do not depend on when the tests run. The day count since the Unix epoch is carried over into
// Clock unchanged.
inline const Clock::time_point kNow = Clock::time_point(std::chrono::sys_days(std::chrono::year{2026} / 12 / 16).time_since_epoch());

// Meant for valid text: value() relies on Parse having accepted it. Tests of rejected input should
// call Parse directly.
inline journal::Label Label(std::string_view text) {
    return journal::Label::Parse(text).value();
}
inline journal::RunId Id(std::string_view text) {
    return journal::RunId::Parse(text).value();
}

// The defaults let a test name just what it is about. Arguments are positional, so giving a folder
// means giving the email, organization and drone as well.
inline journal::RunStart NewRun(std::string_view id, Clock::time_point startedAt = kNow, std::string_view email = "pilot@example.com",
                      std::string_view organization = "org-1", std::string_view drone = "drone-1",
                      std::string_view folder = "/home/pilot/survey") {
    return journal::RunStart{.id = Id(id),
                             .userEmail = Label(email),
                             .organization = Label(organization),
                             .drone = Label(drone),
                             .topFolder = journal::FolderPath::Parse(folder).value(),
                             .startedAt = startedAt};
}

// Cause, attempts and media id are the same for any state; a test that needs others sets them on
// the returned record.
inline FileRecord File(std::string_view run, std::string_view path, FileState state, std::int64_t size = 1000,
                std::int64_t mtimeNs = 1'700'000'000'000'000'000) {
    return FileRecord{.run = Id(run),
                      .relativePath = journal::RelativePath::Parse(path).value(),
                      .size = size,
                      .mtimeNs = mtimeNs,
                      .flightTraceId = journal::FlightTraceId::Parse("0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59").value(),
                      .mediaId = std::nullopt,
                      .state = state,
                      .cause = Cause::None,
                      .attempts = 1};
}

// A missing file gives an empty string, just as an empty one does.
inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A second connection of our own, as another program would hold one.
inline journal::sqlite::Connection Raw(const std::string& path) {
    auto db = journal::sqlite::Open(path, journal::sqlite::Access::ReadWrite, 0);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

// Returns the first column of the first row. An SQL error and an empty result both fail the test,
// since value_or(false) treats them alike.
inline std::int64_t Single(sqlite3* db, const char* sql) {
    auto statement = journal::sqlite::Statement::Prepare(db, sql).value();
    EXPECT_TRUE(statement.Step().value_or(false)) << sql;
    return statement.Int(0);
}

inline std::string IntegrityCheck(const std::string& path) {
    // Declared before the statement, so the statement is destroyed while its connection is still
    // open.
    auto db = Raw(path);
    auto statement = journal::sqlite::Statement::Prepare(db.get(), "PRAGMA integrity_check").value();
    EXPECT_TRUE(statement.Step().value_or(false));
    // SQLite answers with the single row "ok" for a sound database, otherwise with a row per
    // problem, of which this is the first.
    return statement.Text(0);
}

class JournalTest : public ::testing::Test {
protected:
    // Opens the same path on each call, so a test can reset its journal and open it again to see
    // what was kept.
    std::unique_ptr<Journal> Open(std::chrono::milliseconds busyTimeout = 5s) {
        journal::Options options;
        options.busyTimeout = busyTimeout;
        options.now = [] { return kNow; };
        return Journal::Open(path_, options);
    }

    // Has to be declared before path_, whose initializer calls it. The folders state/zovarez are
    // not made here, which leaves creating them to Journal::Open.
    TempTree tree_;
    std::string path_ = tree_.Path("state/zovarez/journal.sqlite3");
};

}  // namespace journal_testing
