// The twelve synced entity kinds: their names, their row descriptions, the columns that stay on
// this device, and the boolean columns that travel as JSON booleans.
//
// Names compare exactly and case-sensitively ("decision" is a kind, "decision_log" and "Task" are
// not). Lookups never fail: an unknown name gives none or an empty list and the caller reports.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_rows.hpp"

namespace kestrune::sync {

using db::queries::ExtraColumn;
using db::queries::RowSpec;
using db::queries::read_row_json;  // booleans still 0/1: writers coerce them
using db::queries::row_spec_for;
using db::queries::row_specs;

// The kind's own constant name when `text` is exactly one of the twelve.
std::optional<std::string_view> canonical_entity_name(std::string_view text);

// Fails with "unknown entity type: <entity>" for anything but the twelve names.
Result<void> ensure_known_entity(std::string_view entity);

// The columns of a kind whose value this device keeps for itself, with the value a row created
// from another device's content gets: `hook` system_origin 0 and install_targets "[]"; empty for
// every other kind.
std::span<const ExtraColumn> local_only_columns(std::string_view entity);

// A copy of `row` without the kind's local-only columns when it is an object holding any of them;
// otherwise `row` unchanged.
nlohmann::json strip_local_columns(std::string_view entity, const nlohmann::json& row);

// The columns stored as 0/1 that travel as JSON booleans: `active` of hook, taxonomy_entry and
// context_node; empty for the other kinds.
std::span<const std::string_view> bool_columns(std::string_view entity);

// Turns each listed column holding a 64-bit integer into false (0) or true (anything else); other
// values, missing columns and rows that are not objects are left alone.
void coerce_bool_columns(nlohmann::json& row, std::span<const std::string_view> columns);

}  // namespace kestrune::sync
