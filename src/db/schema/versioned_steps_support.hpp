// Building blocks shared by the migration steps of the main database: the table probe, CHECK value
// lists, the byte cap of span columns, and the savepoint frame of the versioned steps.
//
// All functions work on the connection being migrated, which nobody else uses meanwhile. Probes
// answer from the presence of a first row; a missing table reads as a missing column.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/schema/column_probes.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema::support {

// The length cap, in bytes, of the short span and detail texts.
inline constexpr int kSpanByteCap = 200;

// The row, column and stored-text probes (`probe_yields_row`, `probe_with_name`, `table_has_column`,
// `ordered_column_names`, `stored_table_sql`, `add_column_unless_present`) are those of column_probes.hpp.

// "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1".
Result<bool> table_exists(Connection& conn, std::string_view table);

// Adds a column with `alter_sql` when the bound probe `probe_sql` (?1 = column) finds it missing.
Result<void> add_column_if_missing(Connection& conn, std::string_view probe_sql, std::string_view column,
                                   std::string_view alter_sql);

enum class ListForm { Tight, Spaced };
// 'a','b' (tight) or 'a', 'b' (spaced): the text inside a CHECK (x IN (...)) clause.
std::string value_list(std::initializer_list<std::string_view> names, ListForm form);

// Runs `body` inside the savepoint guard of db/savepoint.hpp named `savepoint` (a plain identifier,
// else refused before any SQL runs): released on success (its error is the result); on failure
// rolled back and ended (a failing rollback is logged at WARN under
// "kestrune_lib::db::schema::<step_name>" as "schema v<version> savepoint rollback failed"), and the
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
