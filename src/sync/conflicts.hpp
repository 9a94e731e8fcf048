// Conflicts of received operations, written inside the apply transaction so that a conflict row
// exists exactly when its operation was applied and recorded.
//
// The operation being applied always wins; what it overwrote is kept:
//   field   a received update changes a column whose value here differs from the sender's base:
//           losing = the value here, winning = the received value, losing actor "local"
//   delete  a received update targets a row deleted here: losing = the received patch's compact
//           JSON, losing actor = the operation's actor, winning actor "local"
// A later received write settles what is pending about the same thing (`resolve_*`); this
// device's own writes never record or resolve conflicts.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

// One `field` row for each patched column among `columns` whose base value (null when the base is
// not an object or lacks it) differs from the current value; `patch` must be an object.
Result<void> record_field_conflicts(db::Connection& connection, const LocalOp& op,
                                    std::span<const std::string_view> columns, const nlohmann::json& base,
                                    const nlohmann::json& patch, const nlohmann::json& current);

Result<void> record_delete_conflict(db::Connection& connection, const LocalOp& op, const nlohmann::json& patch);

// Settles pending `field` rows of every key of `patch` (columns or not); a non-object resolves nothing.
Result<void> resolve_field_conflicts(db::Connection& connection, const LocalOp& op, std::string_view row_id,
                                     const nlohmann::json& patch);

Result<void> resolve_delete_conflicts(db::Connection& connection, const LocalOp& op, std::string_view row_id);

// A received operation whose target row or proposal is gone: a `delete` row for `target_id`
// holding `losing_json` (the arguments, or the one orders entry, as compact JSON).
Result<void> record_missing_target_conflict(db::Connection& connection, const LocalOp& op, std::string_view target_id,
                                            std::string losing_json);

// A received operation that could not be applied: one `integrity` row per project and operation,
// losing value = the failure's text, actors "" and "remote". Written outside the apply
// transaction, after it rolled back.
Result<void> record_apply_failure(db::Connection& connection, const LocalOp& op, std::string_view failure);

}  // namespace kestrune::sync
