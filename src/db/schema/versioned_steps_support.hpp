// Building blocks shared by the migration steps of the main database: column, table and stored-text
// probes, CHECK value lists, the byte cap of span columns, and the named-savepoint protocol.
//
// All functions work on the connection being migrated, which nobody else uses meanwhile. Probes
// answer from the presence of a first row; a missing table reads as a missing column.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema::support {

// The length cap, in bytes, of the short span and detail texts.
inline constexpr int kSpanByteCap = 200;

// True when the statement (no parameters) yields a row.
Result<bool> has_row(Connection& conn, std::string_view sql);
// True when the statement with ?1 bound to `arg` yields a row.
Result<bool> has_row_bound(Connection& conn, std::string_view sql, std::string_view arg);
// "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2".
Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column);
// "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1".
Result<bool> table_exists(Connection& conn, std::string_view table);
// The stored CREATE text of a table; none when the table does not exist (or its sql is NULL).
Result<std::optional<std::string>> stored_table_sql(Connection& conn, std::string_view table);
// The column names of a table in declared order (empty when the table does not exist).
Result<std::vector<std::string>> column_names(Connection& conn, std::string_view table);

// Adds a column with `alter_sql` when the bound probe `probe_sql` (?1 = column) finds it missing.
Result<void> add_column_if_missing(Connection& conn, std::string_view probe_sql, std::string_view column,
                                   std::string_view alter_sql);

enum class ListForm { Tight, Spaced };
// 'a','b' (tight) or 'a', 'b' (spaced): the text inside a CHECK (x IN (...)) clause.
std::string value_list(std::initializer_list<std::string_view> names, ListForm form);

// Runs `body` inside SAVEPOINT `savepoint`: RELEASE on success (its error is the result); on failure
// ROLLBACK TO (a failing rollback is logged at WARN under "kestrune_lib::db::schema::<step_name>" as
// "schema v<version> savepoint rollback failed"), then RELEASE with its result ignored, and the
// body's error is returned.
Result<void> in_savepoint(Connection& conn, std::string_view savepoint, std::string_view step_name, int version,
                          const std::function<Result<void>()>& body);

// Runs `work` between PRAGMA foreign_keys = OFF and ON, inside BEGIN/COMMIT (rolled back when
// `work` or the commit fails). Foreign keys are always switched on again; that error wins.
Result<void> with_foreign_keys_off(Connection& conn, const std::function<Result<void>()>& work);

// True when `PRAGMA foreign_key_check` (optionally of one table) returns any row.
Result<bool> has_dangling_foreign_keys(Connection& conn, std::string_view table = {});

// Number of Unicode characters in UTF-8 text (what SQLite's substr and length count for TEXT).
std::int64_t utf8_char_count(std::string_view text);

}  // namespace kestrune::db::schema::support
