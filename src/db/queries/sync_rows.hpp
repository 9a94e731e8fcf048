// The twelve synced entity tables as the local-write road sees them: the row description of each
// kind (`RowSpec`) and the statements that read, insert, patch and delete one row by id and find
// the project a row belongs to.
//
// Table and column names in these statements come only from the constant descriptions below;
// every value is bound. A synced row is a JSON object keyed by column name (members in byte order
// of the names). The caller holds the connection and validates the shapes (objects) before
// calling; nothing here takes a lock or opens a transaction.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db::queries {

struct RowSpec {
    std::string_view entity;
    std::string_view table;
    // The synced columns in table order; the first is always `id`.
    std::span<const std::string_view> columns;

    bool has_column(std::string_view column) const;
};

// The twelve descriptions, each after the kinds its rows refer to (project first).
std::span<const RowSpec> row_specs();
// Exact, case-sensitive lookup by entity name ("decision", never "decision_log").
const RowSpec* row_spec_for(std::string_view entity);

// A column value that only this device keeps, written beside the synced columns of a create.
using ExtraColumn = std::pair<std::string, Value>;

// null → NULL; booleans → 0/1; integers within 64 signed bits → INTEGER; larger non-negative
// integers and floats → REAL; strings → TEXT; arrays and objects → their compact JSON text.
Value json_to_sql_value(const nlohmann::json& value);


// The row as JSON, none when no row has this id. NULL, BLOB and non-finite REAL read as null.
Result<std::optional<nlohmann::json>> read_row_json(Connection& connection, const RowSpec& spec, std::string_view id);

// Inserts `id` and every synced column `row` (an object) has, then the extra columns in order.
// A `project` row gets report_hook_enabled = 1 unless an extra column names it.
Result<void> insert_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& row,
                        std::span<const ExtraColumn> extra);

// Writes the synced columns other than `id` that `patch` (an object) has; no such column: no
// statement at all. Patching a missing row changes nothing and is not an error.
Result<void> patch_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& patch);

// Writes row `id` as a create of `row` would have laid it: every synced column other than `id`
// and those in `kept` from `row`, or, where `row` has none, the column's default in the schema
// (NULL when it has none; a NOT NULL column without one is left as it is).
Result<void> rewrite_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& row,
                         std::span<const std::string> kept);

// Writes the given columns of row `id` (each must be a column of the kind: "<entity>: no column
// <name>" otherwise); none given: no statement. For the columns only this device keeps, which
// never travel in a patch.
Result<void> patch_columns(Connection& connection, const RowSpec& spec, std::string_view id,
                           std::span<const ExtraColumn> columns);

// True when a row was removed.
Result<bool> delete_row(Connection& connection, const RowSpec& spec, std::string_view id);

// Who a row (or the row a reference names) belongs to.
struct RowOwner {
    enum class State { NoRow, Global, Project };
    State state = State::NoRow;
    std::string project_id;  // for State::Project
};

// The project of row `id` of this kind, following the kind's ownership path (a task through its
// phase, a comment or report through its task and phase, an edge through its source node). None
// when the kind has no ownership rule.
Result<std::optional<RowOwner>> row_owner(Connection& connection, const RowSpec& spec, std::string_view id);

// Columns of a kind that name a row of another synced table, with the kind of that row: the
// references a received row must keep inside its own project. The ownership path's own column
// (a task's phase, an edge's source node) is not listed; `row_owner` covers it.
struct RowReference {
    std::string_view column;
    std::string_view target_entity;
};
std::span<const RowReference> row_references(const RowSpec& spec);

}  // namespace kestrune::db::queries
