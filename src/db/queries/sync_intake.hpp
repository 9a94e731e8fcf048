// The rows the sync engine writes while it takes in what the room sends: the epoch reset of a
// project's local sync state, each other device's verified chain head, the verified sealing of a
// received operation, the repair of an acknowledgement that never arrived, the unsent updates of
// one row, and the re-keying of a joined project to the id its operations carry.
//
// Constant SQL with bound values; the engine holds its own connection. Hashes are stored as
// padded standard base64 text, times as the database clock's ISO text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/sync_ops.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {


// In one transaction: unseals the pending, sequenced and retired operations, retires the
// sequenced ones, drops the chain heads and the held-back operations and sets `last_seq` to 0. Dead letters keep everything.
Result<void> reset_room_position(Connection& connection, std::string_view project_id);

// The device's verified head becomes this operation (upsert on project and device).
Result<void> upsert_chain_head(Connection& connection, std::string_view project_id, std::string_view device_id,
                               std::string_view op_hash_b64, std::optional<std::int64_t> seq);

// Gives the seq to this device's row still waiting for it; whether one row changed.
Result<bool> set_seq_of_unacked(Connection& connection, std::string_view op_id, std::int64_t seq);

struct VerifiedSeal {
    std::uint32_t dek_v = 0;
    std::string nonce, prev_hash, op_hash, sig;  // base64 texts
};
// Stores the seal of a received operation on its row; whether exactly one row changed.
Result<bool> stamp_verified_seal(Connection& connection, std::string_view op_id, std::string_view project_id,
                                 std::string_view device_id, const VerifiedSeal& seal);

// One unsent update of a row, its payload as stored (not yet parsed).
struct PendingUpdateRow {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::string payload, actor, actor_detail, created_at;
};
// The unsent updates of one row in counter order; a task's include the unsent reorders that list
// it, as the patch {"task_order": order}.
Result<std::vector<PendingUpdateRow>> pending_updates_of(Connection& connection, std::string_view entity,
                                                         std::string_view entity_id);

// The updates of one row the room sequenced after `seq`, in room order: (payload as stored,
// created_at).
struct SequencedUpdateRow {
    std::string payload, created_at;
};
Result<std::vector<SequencedUpdateRow>> updates_sequenced_after(Connection& connection, std::string_view entity,
                                                                std::string_view entity_id, std::int64_t seq);

// Whether a delete of the row is recorded here that comes after `seq` in the room: this member's
// own not sequenced yet, or one the room sequenced after it (a refused one is not).
Result<bool> deleted_after(Connection& connection, std::string_view entity, std::string_view entity_id, std::int64_t seq);

// Re-keys `sync_state` from one project id to another.
Result<void> rekey_sync_state(Connection& connection, std::string_view from_id, std::string_view to_id);

struct ProjectPresence {
    bool exists = false;
    bool has_sync_state = false;
    bool has_mcp_token = false;
};
Result<ProjectPresence> project_presence(Connection& connection, std::string_view project_id);

// The folder a join chose, none when unset or without a row.
Result<std::optional<std::string>> sync_local_path(Connection& connection, std::string_view project_id);
// Connects the project to `path` unless it has a repository connection already.
Result<void> ensure_repo_connection(Connection& connection, std::string_view project_id, std::string_view path);
// Gives the token to a project that has an empty one; a project with a token keeps it.
Result<void> fill_empty_mcp_token(Connection& connection, std::string_view project_id, std::string_view token);

}  // namespace kestrune::db::queries

namespace kestrune::db::queries {
// Takes an unsent operation out of the outbox for good (seq -2); whether it was still unsent.
Result<bool> dead_letter_unsent(Connection& connection, std::string_view op_id);
}  // namespace kestrune::db::queries
