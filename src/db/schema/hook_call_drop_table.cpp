#include "db/schema/hook_call_drop_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// No reference to agent_session: the first calls of a session may be the ones refused, and a
// pruned session's hole stays on the receipts that read it.
Result<void> create_hook_call_drop_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS hook_call_drop (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    dropped INTEGER NOT NULL CHECK (dropped > 0),
    last_dropped_at TEXT NOT NULL,
    PRIMARY KEY (project_id, session_id)
) WITHOUT ROWID;
)sql");
}

}  // namespace kestrune::db::schema
