#include "db/schema/receipt_owed_table.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// `id` grows with every mark (AUTOINCREMENT never reuses one), so a build can tell a mark written
// after it gathered its evidence from the one it answers.
Result<void> create_receipt_owed_table(db::Connection& conn) {
    return conn.execute_batch(R"(CREATE TABLE IF NOT EXISTS receipt_owed (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT NOT NULL UNIQUE REFERENCES task(id) ON DELETE CASCADE,
    trigger TEXT NOT NULL CHECK (trigger IN ('review', 'done')),
    owed_at TEXT NOT NULL
);
)");
}

}  // namespace kestrune::db::schema
