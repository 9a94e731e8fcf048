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
#include "sync/engine/snapshot_history.hpp"
#include "sync/engine/snapshot_rebuild.hpp"

namespace kestrune::sync::engine {

// The refusal of the snapshot at `upto_seq` ("NOT_PERMITTED: …", naming the first change its
// sealer may not make), or none when every change is within its role.
std::optional<AppError> snapshot_scope_refusal(const std::optional<std::string>& sealer_capability,
                                               const std::vector<HistoryChange>& changes, const RowCapture& after,
                                               std::int64_t upto_seq);

}  // namespace kestrune::sync::engine
