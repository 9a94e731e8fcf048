// This device's outbox as the sync engine sends it: the pending `sync_op` rows of a project read
// by counter, and the statements that take a row out of it (the room's number, the dead-letter
// value) or make it seal afresh under a new key.
//
// Constant SQL with bound values; the caller holds the engine's connection. Failures are the
// database's own errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One outbox row as stored; `kind` and `payload` are checked by the reader's caller.
struct OutboxRow {
    std::string op_id, project_id, device_id;
    std::int64_t counter = 0;
    std::string kind, entity, entity_id, payload, actor, actor_detail, created_at;
};

// At most `limit` rows of the project with seq NULL and counter above `after`, by counter.
Result<std::vector<OutboxRow>> load_outbox_rows_after(Connection& connection, std::string_view project_id,
                                                      std::int64_t after, std::int64_t limit);
// The row of `op_id` whatever its seq; none when there is none.
Result<std::optional<OutboxRow>> read_op_row(Connection& connection, std::string_view op_id);

// No row: none; else the row's seq (none inside for NULL).
Result<std::optional<std::optional<std::int64_t>>> read_op_seq(Connection& connection, std::string_view op_id);

// Sets seq when the row is pending or already holds that number; the rows changed.
Result<std::int64_t> acknowledge_op(Connection& connection, std::string_view op_id, std::int64_t seq);
// Sets seq to `value` (the dead-letter value) on a pending row; the rows changed.
Result<std::int64_t> settle_pending_op(Connection& connection, std::string_view op_id, std::int64_t value);
// Clears the key version and nonce of a pending row, keeping its chain fields; the rows changed.
Result<std::int64_t> clear_op_key(Connection& connection, std::string_view op_id);

}  // namespace kestrune::db::queries
