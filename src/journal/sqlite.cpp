/*
 * Wraps SQLite's C interface in owning handles and result values. Open yields a configured
 * connection, Exec runs fixed text, and a Statement goes through Prepare, Bind, then Step or Run,
 * with Reset before it is used again. Error texts come from the connection through LastError, so
 * they must be fetched before another call on it replaces them. A Statement keeps a plain pointer
 * to its connection, which must stay open while the statement is in use.
 */
#include "journal/sqlite.hpp"

#include <climits>

#include "platform/path_text.hpp"

namespace journal::sqlite {

base::Result<Connection> Open(const std::filesystem::path& path, Access access, int busyTimeoutMs) {
    sqlite3* raw = nullptr;
    // There is no create flag, so a missing file is an error. NOMUTEX leaves out the connection's
    // own lock: two threads must not use it at the same time.
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    flags |= access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite takes UTF-8 names on every platform.
    int code = sqlite3_open_v2(platform::FromPath(path).c_str(), &raw, flags, nullptr);
    Connection db(raw);  // sqlite3_open_v2 hands out a handle to close even when it fails
    if (code != SQLITE_OK) {
        // The text is copied while `db` still owns the handle, which closes on return.
        return tl::unexpected(LastError(db.get(), "cannot open the journal"));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    // The file may come from elsewhere: its schema must not run code of its own (triggers or
    // views calling functions) nor let statements write the file's structure directly.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    return db;
}

base::Error LastError(sqlite3* db, std::string_view what) {
    std::string message(what);
    // SQLite leaves the handle null when it cannot allocate one, so there is no message to ask
    // for.
    if (db == nullptr) {
        return base::Error{message + ": out of memory"};
    }
    message += ": ";
    message += sqlite3_errmsg(db);
    return base::Error{message};
}

bool IsFatal(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR. A busy database falls to the default and is not fatal.
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

base::Result<void> Exec(sqlite3* db, const char* sql) {
    // The text may hold several statements. The first failure stops the run but does not undo
    // those before it, which is why Migrate wraps its steps in a transaction.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return tl::unexpected(LastError(db, "journal statement failed"));
    }
    return base::Ok();
}

base::Result<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // SQLite takes the length as an int, hence the limit; with a length given, the text needs no
    // terminator.
    if (sql.size() > INT_MAX ||
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
            SQLITE_OK) {
        sqlite3_finalize(raw);
        return tl::unexpected(LastError(db, "cannot prepare a journal statement"));
    }
    Statement statement;
    statement.statement_.reset(raw);
    statement.db_ = db;
    return statement;
}

// Parameters count from 1, result columns from 0. SQLite refuses to bind on a statement that has
// been stepped and not yet reset.
Statement& Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // step.
    sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::Bind(int index, std::nullopt_t) {
    sqlite3_bind_null(statement_.get(), index);
    return *this;
}

Statement& Statement::Bind(int index, const std::optional<std::string>& value) {
    return value ? Bind(index, std::string_view(*value)) : Bind(index, std::nullopt);
}

base::Result<bool> Statement::Step() {
    int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // Set only on failure; a later good step leaves it, and Reset clears it.
    lastCode_ = code;
    return tl::unexpected(LastError(db_, "journal statement failed"));
}

base::Result<void> Statement::Run() {
    while (true) {
        auto row = Step();
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row) {
            return base::Ok();
        }
    }
}

void Statement::Reset() {
    // Rewinding keeps the bound values, so they are cleared separately; a parameter not bound
    // again then reads as NULL.
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    lastCode_ = SQLITE_OK;
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

std::string Statement::Text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // size. NULL becomes an empty string here; OptionalText tells the two apart.
    const auto* text = sqlite3_column_text(statement_.get(), column);
    int length = sqlite3_column_bytes(statement_.get(), column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::string> Statement::OptionalText(int column) const {
    // Tested before the text is read, since a column's type is undefined once its value has been
    // converted.
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Text(column);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

}  // namespace journal::sqlite
