#include "db/schema/own_write_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// No project column: the writer knows the file, not which project's root holds it, and one file
// may sit below two projects' roots. A NULL digest is a deletion.
Result<void> create_own_write_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS own_write (
    path TEXT PRIMARY KEY,
    digest TEXT,
    written_at TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_own_write_written_at ON own_write(written_at);
)sql");
}

}  // namespace kestrune::db::schema
