/*
 * Creates one index whose key ends in id, so decisions sharing a created_at keep a fixed order;
 * SQLite can walk it backwards.
 */
#include "db/schema/decision_page_index.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_decision_page_index(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_decision_project_created ON decision_log(project_id, created_at, id);");
}

}  // namespace kestrune::db::schema
