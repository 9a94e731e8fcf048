/*
 * Creates a side table with at most one command per ledger row, because the ledger row's id is its
 * primary key.
 */
#include "db/schema/ledger_command_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// The bound matches the recorder's cut (services/hooks/tool_call_plan.hpp: kShellCommandTextBytes).
Result<void> create_ledger_command_table(db::Connection& conn) {
    // length() counts characters in text but bytes in a BLOB, hence the cast: 1000 two-byte
    // letters make 2000 and pass, 1001 are refused.
    return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS write_ledger_command (
    ledger_row_id TEXT PRIMARY KEY NOT NULL REFERENCES write_ledger(id) ON DELETE CASCADE,
    command TEXT NOT NULL CHECK (length(CAST(command AS BLOB)) <= 2000),
    command_cut INTEGER NOT NULL DEFAULT 0 CHECK (command_cut IN (0, 1))
) WITHOUT ROWID;
)sql");
}

}  // namespace kestrune::db::schema
