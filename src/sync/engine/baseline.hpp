// A project's baseline: one create operation for every synced row, which a maintainer's device
// pushes when a project is first shared ("share-baseline") and when the room was reset
// ("reseed-baseline"). Context nodes that mirror project fields (and their edges and mappings)
// stay out, since every member derives them from the project itself; the architecture overview
// node is a real node and goes in. The project's rows of one kind are read by
// db/queries/sync_scoped_rows.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// The create operations of every synced row of the project, in table order then id; they take
// consecutive device counter values and share one `created_at`. Nothing is stored.
Result<std::vector<LocalOp>> build_baseline_ops(db::Connection& connection, std::string_view project_id,
                                                std::string_view actor, std::string_view actor_detail);

// Stores the operations in order as pending (seq NULL); the first failure stops it, and the
// caller's transaction takes back what was stored before it.
Result<void> store_baseline_ops(db::Connection& connection, const std::vector<LocalOp>& ops);

// After a bootstrap that applied an epoch reset, so the room's epoch is newer than the one this
// device last seeded: a maintainer stores the baseline as pending operations, whatever other
// members pushed to the reset room before it, and the epoch is written in the same transaction.
// True when it committed; a failure is logged and rolled back.
bool reseed_reset_room(db::Connection& connection, std::string_view project_id, std::optional<std::int64_t> epoch,
                       const std::function<void()>& wake);

}  // namespace kestrune::sync::engine
