// What this member can check a room snapshot against: the operations it holds. The gateway's
// snapshot route names no sealer, so a genuine snapshot (verified seal, enrolled sealer) is taken
// whoever sealed it; only what this member can tell is no operation's refuses it. What a gateway
// that names the sealer adds sharpens the checks where this member holds every room operation up
// to the floor: a change that only a maintainer may make (the project row, a hook, an enforcement
// proposal, a decision's `forbids`, a phase's `path_globs`, a report or comment changed or
// removed, ...) refuses a snapshot it names the sealer of below a maintainer. A member behind
// cannot tell such a change from a maintainer's operation it missed, and takes it; a maintainer's
// word stands for the stamps too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "sync/wire/wire_records.hpp"
#include "sync/engine/snapshot_history.hpp"
#include "sync/engine/snapshot_rebuild.hpp"

namespace kestrune::sync::engine {

// Whether the gateway names the sealer a maintainer of the project.
bool sealed_by_maintainer(const std::optional<std::string>& sealer_capability);

// The refusal of the snapshot at `upto_seq` ("NOT_PERMITTED: …", naming the first change its
// sealer may not make), or none when every change is within its role.
std::optional<AppError> snapshot_scope_refusal(const std::optional<std::string>& sealer_capability,
                                               const std::vector<HistoryChange>& changes, const RowCapture& after,
                                               std::int64_t upto_seq);

// The `created_at` each row a create held here made was given by that create: (entity, id) → stamp.
using CreatedStamps = std::map<std::pair<std::string, std::string>, std::string>;

// No operation sets a row's stamps: `created_at` never changes, and `updated_at` moves only with
// a change of the row. Unless the gateway names the sealer maintainer, a snapshot that gives a row
// a create held here made another `created_at` than that create's is refused ("NOT_PERMITTED: …");
// a row laid from an earlier snapshot carries only that sealer's word, and takes the new one's.
// Where the rows are checked against this member's (`checks_rows`: the gateway names the sealer
// below a maintainer, and this member holds the room at the floor), so is one that moves a row's
// `updated_at` while leaving every other column as it is here (`before`, this member's rows before
// the rebuild). (Its chain heads
// are never refused: they are taken as hints that no device's operations wait behind.)
std::optional<AppError> snapshot_stamp_refusal(const std::optional<std::string>& sealer_capability,
                                               const wire::SnapshotState& state, const RowCapture& before,
                                               const CreatedStamps& created_here, bool checks_rows, std::int64_t upto_seq);

}  // namespace kestrune::sync::engine
