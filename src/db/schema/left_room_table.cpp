/*
 * Creates a table that holds at most one cloud id per local project, and a non-unique index for
 * finding projects by cloud id.
 */
#include "db/schema/left_room_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_left_room_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS sync_left_room (
    project_id TEXT PRIMARY KEY,
    cloud_project_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sync_left_room_cloud_idx ON sync_left_room(cloud_project_id);
)sql");
}

}  // namespace kestrune::db::schema
