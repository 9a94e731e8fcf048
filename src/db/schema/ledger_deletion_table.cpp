/*
 * Creates a table of paths per ledger row; the composite key keeps a path once per row, and
 * WITHOUT ROWID stores one row's paths side by side.
 */
#include "db/schema/ledger_deletion_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

Result<void> create_ledger_deletion_table(db::Connection& conn) {
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS write_ledger_deletion (
    ledger_row_id TEXT NOT NULL REFERENCES write_ledger(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    PRIMARY KEY (ledger_row_id, path)
) WITHOUT ROWID;
)sql");
}

}  // namespace kestrune::db::schema
