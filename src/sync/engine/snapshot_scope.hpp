// What a room snapshot may change at this member, by its sealer's role: it carries at most what
// that role may write through an operation. Compared with the member's rows (the rebuild's
// captures before and after, inside its transaction), a change that only a maintainer may make
// (the project row, a hook, an enforcement proposal, a decision's `forbids`, a phase's
// `path_globs`, a report or comment changed or removed, ...) refuses a snapshot whose sealer the
// gateway does not name maintainer (an editor, or a sealer it does not name at all).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "sync/wire/wire_records.hpp"
#include "sync/engine/snapshot_history.hpp"
#include "sync/engine/snapshot_rebuild.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// Whether the gateway names the sealer a maintainer of the project.
bool sealed_by_maintainer(const std::optional<std::string>& sealer_capability);

// The refusal of the snapshot at `upto_seq` ("NOT_PERMITTED: …", naming the first change its
// sealer may not make), or none when every change is within its role.
std::optional<AppError> snapshot_scope_refusal(const std::optional<std::string>& sealer_capability,
                                               const std::vector<HistoryChange>& changes, const RowCapture& after,
                                               std::int64_t upto_seq);

// No operation sets another device's chain head or a row's stamps: `created_at` never changes,
// and `updated_at` moves only with a change of the row. Below a maintainer, a snapshot that
// would set a chain head of a device other than its sealer's that this member cannot vouch for
// (its head here, or an operation of that device it verified), change a row's `created_at`, or
// move its `updated_at` while leaving every other
// column as it is here, is refused ("NOT_PERMITTED: …"). `before` is this member's rows before
// the rebuild; `engine_id` and `rebuild_id` the two ids its records may be kept under.
Result<std::optional<AppError>> snapshot_stamp_refusal(db::Connection& connection,
                                                       const std::optional<std::string>& sealer_capability,
                                                       std::string_view sealer_device, const wire::SnapshotState& state,
                                                       const RowCapture& before, std::string_view engine_id,
                                                       std::string_view rebuild_id, std::int64_t upto_seq);

}  // namespace kestrune::sync::engine
