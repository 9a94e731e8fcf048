#include "db/schema/receipt_input_indexes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// The path expressions are spelt exactly as the receipt queries spell them (db/queries/
// receipt_inputs*): SQLite uses an expression index only for the same expression. They lead with
// the path, not the project: a path list is matched through an OR of both columns, which SQLite
// serves from two indexes only when each can be sought by the path alone. Few changes are renames,
// hence the partial index of former paths. The commit rows of a window are found by their time as
// julianday gives it, the form every window test compares, so that the commits citing a ticket are
// read from its window rather than from the project's whole history.
Result<void> create_receipt_input_indexes(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_change_event_task_time ON change_event(project_id, matched_task_id, "
        "timestamp);\n"
        "CREATE INDEX IF NOT EXISTS idx_change_event_slashed_path ON change_event(replace(file_path, char(92), "
        "'/'));\n"
        "CREATE INDEX IF NOT EXISTS idx_change_event_slashed_old_path ON change_event(replace(old_file_path, "
        "char(92), '/')) WHERE old_file_path IS NOT NULL;\n"
        "CREATE INDEX IF NOT EXISTS idx_change_event_commit_time ON change_event(project_id, julianday(timestamp)) "
        "WHERE git_commit_hash IS NOT NULL AND commit_message IS NOT NULL;");
}

}  // namespace kestrune::db::schema
