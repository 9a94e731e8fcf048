/*
 * Creates the table of waiting claims with its index, and separately an index on sync_op; IF NOT
 * EXISTS lets both functions run again without effect.
 */
#include "db/schema/pending_claims_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// AUTOINCREMENT never hands out a deleted id again, so a higher id means a later row, and the
// (task_id, id) index yields one task's rows in that order.
Result<void> create_pending_claims_table(db::Connection& conn) {
    return conn.execute_batch(R"(CREATE TABLE IF NOT EXISTS pending_receipt_claims (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    report_id TEXT NOT NULL,
    claims_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS pending_receipt_claims_task_idx ON pending_receipt_claims(task_id, id);
)");
}

// With entity and entity_id fixed, SQLite can walk created_at backwards through the index and
// needs no sort.
Result<void> create_sync_op_entity_time_index(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_sync_op_entity_time ON sync_op(entity, entity_id, created_at);");
}

}  // namespace kestrune::db::schema
