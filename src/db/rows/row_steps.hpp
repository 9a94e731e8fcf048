// The shared row steps of list queries: each reads its columns by position, in the order its
// query's SELECT list delivers them, and yields one item per row (see collect.hpp).
//
// Conventions: *kept* steps fail with the `DbError` itself, *wrapped* ones with `AppError`
// Database. `next_hook_trigger_row` also fails with `AppError` Other on an unknown kind;
// `next_change_event_text_error` style API conversion is left to the API layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "db/rows/collect.hpp"
#include "db/rows/spec_event.hpp"

namespace kestrune::db::rows {

enum class HookTriggerKind { TestDeleted, TestWeakened, DeclaredRiskyDelta };
struct HookTrigger {
    std::string id, project_id, session_id;
    std::optional<std::string> task_id_at_call;
    HookTriggerKind kind = HookTriggerKind::TestDeleted;
    std::string path, blob_oid, detail, ts;
    bool notified = false;
};

// ---- wrapped ----
StepOutcome<std::string, AppError> next_text_row_wrapped(Statement& stmt);

// ---- kept ----
StepOutcome<std::string, DbError> next_text_row(Statement& stmt);
StepOutcome<std::optional<std::string>, DbError> next_optional_text_row(Statement& stmt);

// One JSON object per row: each of `columns` (the query's SELECT list, same order) read at its
// position as any value; NULL, BLOB, NaN and infinities become null; members sorted by name
// (bytes); a repeated name keeps the later position's value.
StepOutcome<nlohmann::json, DbError> next_row_as_json(Statement& stmt, const std::vector<std::string>& columns);

// ---- parse ----
// An unknown kind fails with AppError Other "unknown hook trigger kind <text>".
StepOutcome<HookTrigger, AppError> next_hook_trigger_row(Statement& stmt);

// ---- mapped-row steps (kept; the caller loops) ----
// "SELECT id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value,
// actor, actor_detail, snapshot_id, op_id FROM spec_event ...".
StepOutcome<SpecEvent, DbError> next_spec_event_row(Statement& stmt);

// Automatic (source other than 'user') pending moves of a project counted per status, always the
// three pairs pending, confirmed, dismissed in that order. Wrapped convention.
Result<std::vector<std::pair<std::string, std::int64_t>>> next_move_status_count(Connection& conn,
                                                                               std::string_view project_id);

}  // namespace kestrune::db::rows
