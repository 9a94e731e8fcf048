#include "db/schema/receipt_input_indexes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// The path expressions are spelt exactly as the receipt queries spell them (db/queries/
// receipt_inputs*): SQLite uses an expression index only for the same expression.
Result<void> create_receipt_input_indexes(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_change_event_task_time ON change_event(project_id, matched_task_id, "
        "timestamp);\n"
        "CREATE INDEX IF NOT EXISTS idx_change_event_slashed_path ON change_event(project_id, "
        "replace(file_path, char(92), '/'));\n"
        "CREATE INDEX IF NOT EXISTS idx_change_event_slashed_old_path ON change_event(project_id, "
        "replace(old_file_path, char(92), '/'));");
}

}  // namespace kestrune::db::schema
