#pragma once

#include <sqlite3.h>

#include "base/result.hpp"

namespace journal {

// The schema version this build writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 3;

// The version recorded in the file; 0 for a new file.
[[nodiscard]] base::Result<int> SchemaVersion(sqlite3* db);

// Brings the schema from its recorded version up to `target` (at most kSchemaVersion), each step in
// its own immediate transaction with the version it reaches, so that a crash leaves a whole version.
[[nodiscard]] base::Result<void> Migrate(sqlite3* db, int target = kSchemaVersion);

// Fails unless the file holds exactly the tables and indexes the migrations made: no trigger, view
// or table of another origin (a file put in the journal's place by someone else).
[[nodiscard]] base::Result<void> CheckSchema(sqlite3* db);

}  // namespace journal
