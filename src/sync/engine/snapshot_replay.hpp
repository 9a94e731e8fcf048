// Laying the operations the room sequenced after a snapshot back over the rebuilt tables, in room
// order, inside the rebuild's transaction: one savepoint per operation, conflict rows switched off
// meanwhile (they were settled when the operation first arrived), and one integrity conflict for
// every operation that has to be skipped. A database failure other than a constraint refusal
// (busy, I/O, …) fails the whole rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "sync/engine/snapshot_rebuild.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// An operation whose post-commit effects are owed once the rebuild commits, with its row before.
struct PostCommitItem {
    LocalOp op;
    std::optional<nlohmann::json> row;
};

struct ReplayOutcome {
    std::vector<PostCommitItem> items;
    std::uint64_t reapplied = 0;
};

inline constexpr std::string_view kUnreadableStoredOp = "stored sync_op row is unreadable (kind or payload)";

// Rows the replay's creates will bring back, spared from deletion.
Result<EntityKeySet> logged_create_keys(db::Connection& connection, std::string_view rebuild_id,
                                        std::string_view engine_id, std::int64_t upto_seq);

Result<ReplayOutcome> replay_logged_ops(db::Connection& connection, std::string_view rebuild_id,
                                        std::string_view engine_id, std::int64_t upto_seq,
                                        const SnapshotIdSets& snapshot_ids);

}  // namespace kestrune::sync::engine
