#include "db/schema/sync_held_op_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// Keyed by the room's id, which a joined project keeps when it adopts its local id. `wire_op` is the operation as the room sent it; `opened_op` is set once it was opened and its
// chain taken (it only waits to be applied), so that a retry applies it without opening it again.
Result<void> create_sync_held_op_table(db::Connection& conn) {
    return conn.execute_batch(R"(CREATE TABLE IF NOT EXISTS sync_held_op (
    room_id TEXT NOT NULL,
    op_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    wire_op TEXT NOT NULL,
    opened_op TEXT,
    held_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (room_id, op_id)
);
CREATE INDEX IF NOT EXISTS idx_sync_held_op_seq ON sync_held_op(room_id, seq);
CREATE INDEX IF NOT EXISTS idx_sync_held_op_row ON sync_held_op(room_id, entity_id);
)");
}

}  // namespace kestrune::db::schema
