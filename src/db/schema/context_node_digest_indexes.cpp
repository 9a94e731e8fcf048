/*
 * Creates both indexes in one batch; project_id leads each key and an equality column follows, so
 * in the first one a project's active nodes lie in updated_at order.
 */
#include "db/schema/context_node_digest_indexes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_context_node_digest_indexes(db::Connection& conn) {
    return conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_context_node_active_updated ON context_node(project_id, active, updated_at);"
        "CREATE INDEX IF NOT EXISTS idx_context_node_scope_name ON context_node(project_id, scope_level, name);");
}

}  // namespace kestrune::db::schema
