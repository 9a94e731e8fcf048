/*
 * Creates the one-row table: the CHECK pins `id` to 1, so the primary key refuses a second row.
 */
#include "db/schema/start_hook_pass_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_start_hook_pass_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS start_hook_pass (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    call_id TEXT NOT NULL
);
)sql");
}

}  // namespace kestrune::db::schema
