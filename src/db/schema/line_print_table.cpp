/*
 * Creates a table whose unique blob id keeps a second row of prints for the same blob out.
 */
#include "db/schema/line_print_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_line_print_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS blob_line_print (
    id INTEGER PRIMARY KEY,
    blob_oid TEXT NOT NULL UNIQUE,
    prints TEXT NOT NULL
);
)sql");
}

}  // namespace kestrune::db::schema
