// Column and table probes used by the schema runners to decide whether a step's work is done.
//
// Every probe only reads (pragma_table_info / sqlite_master) and returns its SQL failure as
// `AppError` Database. None checks that the table exists: a missing table reads as a missing
// column, and the runners probe only where the table has already been created.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2" with both names bound.
Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column);
// The same probe fixed to `hook` / `project`, with the column name bound.
Result<bool> hook_has_column(Connection& conn, std::string_view column);
Result<bool> project_has_column(Connection& conn, std::string_view column);

// True when the given probe statement (a literal "SELECT 1 … WHERE name = '…'") yields a row.
Result<bool> probe_yields_row(Connection& conn, std::string_view probe_sql);

// True when the given probe statement, with `name` bound to ?1, yields a row.
Result<bool> probe_with_name(Connection& conn, std::string_view probe_sql, std::string_view name);

// Column names of a table in declared order (empty when the table does not exist).
Result<std::vector<std::string>> ordered_column_names(Connection& conn, std::string_view table);
// The same names as a set, for membership tests.
Result<std::set<std::string>> table_column_names(Connection& conn, std::string_view table);

// The stored CREATE text of a table from sqlite_master, or none when there is no such table
// (or its text is NULL).
Result<std::optional<std::string>> stored_table_sql(Connection& conn, std::string_view table);

// Runs `alter_sql` unless `present` (a probe's answer) says the column is there already; a failed
// probe is the result and nothing runs.
Result<void> alter_unless_present(Connection& conn, const Result<bool>& present, std::string_view alter_sql);
// The same with the answer of the literal probe statement `probe_sql`.
Result<void> add_column_unless_present(Connection& conn, std::string_view probe_sql, std::string_view alter_sql);

}  // namespace kestrune::db::schema
