/*
 * Indexes only the 'human_unknown' rows; SQLite uses a partial index only where the query's own
 * WHERE implies that condition.
 */
#include "db/schema/unattributed_change_index.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_unattributed_change_index(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_change_event_unattributed ON change_event(project_id, file_path, blob_oid, "
        "timestamp) WHERE provenance_class = 'human_unknown';");
}

}  // namespace kestrune::db::schema
