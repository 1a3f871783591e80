#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/result.hpp"

namespace journal::sqlite {

// Owning handles: a connection is closed, a statement finalised, on every path out.
struct CloseConnection {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

enum class Access {
    ReadWrite,
    ReadOnly,
};

// Opens an existing database file, never through a symbolic link, with a busy time-out so that a
// second program waits for the lock instead of failing at once.
[[nodiscard]] base::Result<Connection> Open(const std::filesystem::path& path, Access access, int busyTimeoutMs);

// Why the last call on `db` failed, with SQLite's own text: never holds bound values.
[[nodiscard]] base::Error LastError(sqlite3* db, std::string_view what);

// True for the result codes after which the file cannot be trusted or written: corruption, not a
// database, full disk, I/O error, read-only media.
[[nodiscard]] bool IsFatal(int code);

// Runs fixed SQL text (schema, pragmas, transaction control); never text built from input.
[[nodiscard]] base::Result<void> Exec(sqlite3* db, const char* sql);

// A prepared statement: values are bound, never spliced into the text.
class Statement {
public:
    Statement() = default;
    [[nodiscard]] static base::Result<Statement> Prepare(sqlite3* db, std::string_view sql);

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view value);
    Statement& Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
    Statement& Bind(int index, std::nullopt_t);
    Statement& Bind(int index, const std::optional<std::string>& value);

    // Steps once: true with a row to read, false when done; the error keeps SQLite's code.
    [[nodiscard]] base::Result<bool> Step();
    // Steps to the end, for statements without rows.
    [[nodiscard]] base::Result<void> Run();
    // Clears the bindings and rewinds for the next use.
    void Reset();

    [[nodiscard]] std::int64_t Int(int column) const;
    [[nodiscard]] std::string Text(int column) const;
    [[nodiscard]] std::optional<std::string> OptionalText(int column) const;
    [[nodiscard]] bool IsNull(int column) const;

    // The result code of the last failed step (SQLITE_OK when none).
    [[nodiscard]] int lastCode() const { return lastCode_; }

private:
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
    sqlite3* db_ = nullptr;
    int lastCode_ = SQLITE_OK;
};

}  // namespace journal::sqlite
