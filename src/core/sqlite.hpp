#pragma once
// A thin layer over SQLite: an owned connection and prepared statements with typed binds
// and typed column reads, every failure as a wc::Result (code DATABASE_FAILED, detail
// SQLite's message). No raw SQLite handle leaves this module.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace wc {

enum class SqliteType { integer, real, text, blob, null };

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  int parameter_count() const;

  // Binds parameter `index` (1-based): integers (bool as 0 or 1), floating point, text,
  // std::nullopt as NULL, and std::optional of any of these (none as NULL).
  template <class T>
  Status bind(int index, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (is_optional<V>::value) {
      if (!value) return bind_null(index);
      return bind(index, *value);
    } else if constexpr (std::is_same_v<V, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<V>) {
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
      return bind_double(index, static_cast<double>(value));
    } else {
      static_assert(std::is_convertible_v<const V&, std::string_view>, "no SQLite binding for this type");
      return bind_text(index, std::string_view(value));
    }
  }

  // Binds ?1, ?2, ... to the values in order.
  template <class... T>
  Status bind_all(const T&... values) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, values) : status), ...);
    return status;
  }

  // Runs to the next row: true when a row is ready to be read, false when the statement is done.
  Result<bool> step();
  // Runs to the end, passing over any rows.
  Status run();
  // Ready to run again with the same bindings.
  Status reset();

  int column_count() const;
  std::optional<int> column_index(std::string_view name) const;
  SqliteType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The bytes of a text (or blob) value as stored; empty for NULL.
  std::string column_text(int column) const;
  // The same bytes without a copy: valid until the statement steps, resets or is destroyed.
  std::string_view column_view(int column) const;

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  friend class SqliteDb;
  SqliteStatement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}

  Status bind_null(int index);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);
  Status checked(int rc) const;

  sqlite3_stmt* statement_ = nullptr;
  sqlite3* db_ = nullptr;
};

class SqliteDb {
 public:
  // Opens the file for reading and writing, creating it when missing, with a busy wait for
  // files that another connection holds locked.
  static Result<SqliteDb> open(const std::filesystem::path& file,
                               std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000));

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Runs a batch of statements separated by ";".
  Status exec(std::string_view sql);
  Result<SqliteStatement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace wc
