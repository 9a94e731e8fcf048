// The version history of operations: after an operation committed, one `spec_event` row per
// create, per delete, per changed field of an update (base vs patch, type-strict) and per field a
// domain operation reports.
//
// Best-effort: the first failure (a payload fault, a refused insert) ends the projection with one
// WARN "spec_event projection failed; continuing (best-effort)"; rows already written stay. An
// operation on a kind outside the twelve is not projected and nothing is logged.
#pragma once

#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "sync/domain_ops.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

void project_spec_events(db::Connection& version_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                         std::span<const FieldChange> changes);

}  // namespace kestrune::sync
