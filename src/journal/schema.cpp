#include "journal/schema.hpp"

#include <array>
#include <set>
#include <utility>
#include <string>

#include "journal/sqlite.hpp"

namespace journal {

namespace {

// Step n takes the schema from version n to n + 1. Never edit a released step: add one.
constexpr std::array<const char*, kSchemaVersion> kSteps{
    // 1: runs and their files.
    R"sql(
CREATE TABLE runs (
    id TEXT PRIMARY KEY NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER,
    user_email TEXT NOT NULL,
    organization TEXT NOT NULL,
    drone TEXT NOT NULL,
    top_folder TEXT NOT NULL,
    state TEXT NOT NULL
);
CREATE TABLE files (
    run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    flight_trace_id TEXT NOT NULL,
    media_id TEXT,
    state TEXT NOT NULL,
    cause TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (run_id, relative_path)
);
CREATE INDEX runs_by_user ON runs(user_email, organization, started_at);
PRAGMA user_version = 1;
)sql",
    // 2: retries are counted; the lookups of history, pruning and "already uploaded" get indexes.
    R"sql(
ALTER TABLE files ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
CREATE INDEX runs_by_start ON runs(started_at);
CREATE INDEX runs_by_folder ON runs(organization, drone, top_folder);
CREATE INDEX files_uploaded ON files(relative_path, size, mtime_ns) WHERE state = 'uploaded';
PRAGMA user_version = 2;
)sql",
    // 3: the lookup of what already arrived finds the folder's runs and then each file by its key;
    // an index of uploaded files of its own cost every upload one more page written.
    R"sql(
DROP INDEX files_uploaded;
PRAGMA user_version = 3;
)sql",
};

}  // namespace

base::Result<int> SchemaVersion(sqlite3* db) {
    auto statement = sqlite::Statement::Prepare(db, "PRAGMA user_version");
    if (!statement) {
        return tl::unexpected(statement.error());
    }
    auto row = statement->Step();
    if (!row) {
        return tl::unexpected(row.error());
    }
    return *row ? static_cast<int>(statement->Int(0)) : 0;
}

base::Result<void> CheckSchema(sqlite3* db) {
    // What the steps above leave, by type and name (SQLite names the primary keys' indexes itself).
    static const std::set<std::pair<std::string, std::string>> kKnown{
        {"table", "runs"},           {"table", "files"},           {"index", "sqlite_autoindex_runs_1"},
        {"index", "sqlite_autoindex_files_1"}, {"index", "runs_by_user"}, {"index", "runs_by_start"},
        {"index", "runs_by_folder"},
    };
    auto statement = sqlite::Statement::Prepare(db, "SELECT type, name FROM sqlite_schema");
    if (!statement) {
        return tl::unexpected(statement.error());
    }
    std::set<std::pair<std::string, std::string>> found;
    while (true) {
        auto row = statement->Step();
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row) {
            break;
        }
        found.emplace(statement->Text(0), statement->Text(1));
    }
    if (found != kKnown) {
        return base::Fail("the journal holds tables or code this program did not make");
    }
    return base::Ok();
}

base::Result<void> Migrate(sqlite3* db, int target) {
    if (target > kSchemaVersion) {
        return base::Fail("this build knows the journal schema up to version " + std::to_string(kSchemaVersion));
    }
    while (true) {
        if (auto begun = sqlite::Exec(db, "BEGIN IMMEDIATE"); !begun) {
            return begun;
        }
        auto version = SchemaVersion(db);
        if (!version || *version >= target || *version < 0) {
            (void)sqlite::Exec(db, "ROLLBACK");
            if (!version) {
                return tl::unexpected(version.error());
            }
            return base::Ok();
        }
        if (auto stepped = sqlite::Exec(db, kSteps[static_cast<std::size_t>(*version)]); !stepped) {
            (void)sqlite::Exec(db, "ROLLBACK");
            return stepped;
        }
        if (auto committed = sqlite::Exec(db, "COMMIT"); !committed) {
            (void)sqlite::Exec(db, "ROLLBACK");
            return committed;
        }
    }
}

}  // namespace journal
