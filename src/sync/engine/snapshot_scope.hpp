// What a room snapshot may change at this member, by its sealer's role: it carries at most what
// that role may write through an operation. Compared with the member's rows (the rebuild's
// captures before and after, inside its transaction), a change that only a maintainer may make
// (the project row, a hook, an enforcement proposal, a decision's `forbids`, a phase's
// `path_globs`, a report or comment changed or removed, ...) refuses a snapshot whose sealer the
// gateway does not name maintainer (an editor, or a sealer it does not name at all). The project
// row itself is the one exception where this member holds none (a newcomer): every snapshot
// carries it, and without it no row of the room could be taken.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The snapshot without the rows whose create only a maintainer may write (a hook, an enforcement
// proposal, a decision with `forbids`; the project row is the room's container and stays), and
// how many it left out. Below a maintainer, a newcomer takes this part and the room's log brings
// the rest, signed by those who wrote it.
struct EditorsPart {
    wire::SnapshotState state;
    std::size_t left_out = 0;
    std::vector<std::pair<std::string, std::string>> left_out_rows;  // entity, id
};
EditorsPart editors_part(const wire::SnapshotState& state);

// The rows of an editor's part a newcomer lays, but its project row (the room's container): the
// log vouches for those it brings a create of; the others (rows older than the log) only a
// maintainer's snapshot can.
std::vector<std::pair<std::string, std::string>> laid_rows(const wire::SnapshotState& part);

// No operation sets a row's stamps: `created_at` never changes, and `updated_at` moves only with
// a change of the row. Below a maintainer, a snapshot that would change a row's `created_at`, or
// move its `updated_at` while leaving every other column as it is here, is refused
// ("NOT_PERMITTED: …"). `before` is this member's rows before the rebuild. (Its chain heads are
// never refused: they are taken as hints that no device's operations wait behind.)
std::optional<AppError> snapshot_stamp_refusal(const std::optional<std::string>& sealer_capability,
                                               const wire::SnapshotState& state, const RowCapture& before,
                                               std::int64_t upto_seq);

}  // namespace kestrune::sync::engine
