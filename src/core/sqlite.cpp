/*
 * Wraps a SQLite connection and its prepared statements in move-only owners and turns SQLite's
 * return codes into Status and Result values. A connection compiles SQL into a statement, which is
 * then bound, stepped, read column by column and reset for another run. Each statement also keeps
 * a non-owning pointer to its connection, from which the error text is read.
 */
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/codes.hpp"

namespace wc {
namespace {

// The message belongs to the connection's latest failed call, so this must run before anything
// else uses that connection. Without a handle, as when SQLite could not allocate one, the text
// comes from the code alone.
std::unexpected<Error> sqlite_failure(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return fail(codes::kDatabaseFailed, message ? message : sqlite3_errstr(rc));
}

}  // namespace

// ---------------------------------------------------------------- statements

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

// The statement held so far is finalized before the new one is taken over; finalizing null does
// nothing, so a moved-from target works too. The self-check keeps a self-move from destroying the
// statement it should keep.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

Status SqliteStatement::checked(int rc) const {
  if (rc == SQLITE_OK) return {};
  return sqlite_failure(db_, rc);
}

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

Status SqliteStatement::bind_null(int index) { return checked(sqlite3_bind_null(statement_, index)); }

Status SqliteStatement::bind_int64(int index, std::int64_t value) {
  return checked(sqlite3_bind_int64(statement_, index, value));
}

Status SqliteStatement::bind_double(int index, double value) {
  return checked(sqlite3_bind_double(statement_, index, value));
}

Status SqliteStatement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement is stepped.
  return checked(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<bool> SqliteStatement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_failure(db_, rc);
}

Status SqliteStatement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// sqlite3_reset reports the error of the preceding step again, so a failure here can mean that the
// last run failed, not the reset.
Status SqliteStatement::reset() { return checked(sqlite3_reset(statement_)); }

int SqliteStatement::column_count() const { return sqlite3_column_count(statement_); }

std::optional<int> SqliteStatement::column_index(std::string_view name) const {
  int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_, i);
    // The comparison is exact, including case, and the first of several columns with the same name
    // wins.
    if (column && name == column) return i;
  }
  return std::nullopt;
}

SqliteType SqliteStatement::column_type(int column) const {
  // Ask for the type before reading the value: a read that converts the value leaves SQLite's type
  // answer undefined.
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return SqliteType::integer;
    case SQLITE_FLOAT: return SqliteType::real;
    case SQLITE_TEXT: return SqliteType::text;
    case SQLITE_BLOB: return SqliteType::blob;
    default: return SqliteType::null;
  }
}

std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

double SqliteStatement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::column_text(int column) const { return std::string(column_view(column)); }

std::string_view SqliteStatement::column_view(int column) const {
  // The pointer first, then the size, as SQLite asks: the size is of the converted value.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for NULL and for a zero-length blob, so both come back as an empty
  // view; column_type tells them apart.
  if (!bytes || size <= 0) return {};
  return {bytes, static_cast<std::size_t>(size)};
}

// ---------------------------------------------------------------- connections

Result<SqliteDb> SqliteDb::open(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's per-connection lock, so two threads must not use this connection
  // or its statements at the same time.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SqliteDb db(raw);  // closes the handle on every way out, a failed open included
  // The error is built before db is destroyed, so the handle is still open while its message is
  // read.
  if (rc != SQLITE_OK) return sqlite_failure(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
  return db;
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    // With statements still alive, sqlite3_close_v2 puts off the real close until the last one is
    // finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

Status SqliteDb::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise, hence the copy.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_failure(db_, rc);
  return {};
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return sqlite_failure(db_, rc);
  }
  // SQLite reports success with a null statement when the text holds only whitespace or comments.
  if (!statement) return fail(codes::kDatabaseFailed, "empty statement");
  return SqliteStatement(statement, db_);
}

std::int64_t SqliteDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

}  // namespace wc
