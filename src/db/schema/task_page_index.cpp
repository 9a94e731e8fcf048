/*
 * Builds the four-column index before it drops the phase-only one, so lookups by phase have an
 * index throughout.
 */
#include "db/schema/task_page_index.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_task_page_index(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_task_phase_page ON task(phase_id, task_order, created_at, id);"
        "DROP INDEX IF EXISTS idx_task_phase;");
}

}  // namespace kestrune::db::schema
