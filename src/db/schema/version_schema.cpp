#include "db/schema/version_schema.hpp"

#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

constexpr std::string_view kDanglingText = "spec_event entity_type migration left dangling foreign keys";

// Columns 1 to 11 of spec_event: the shape the rebuild copies into with "SELECT *".
#define KESTRUNE_SPEC_EVENT_LEADING_COLUMNS                                                                     \
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                                               \
    "    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"                            \
    "    entity_type TEXT NOT NULL CHECK (entity_type IN ('project', 'phase', 'task', 'constraint', "         \
    "'decision', 'hook', 'context_node', 'context_edge', 'file_mapping', 'task_comment', "                      \
    "'enforcement_proposal', 'task_report', 'taxonomy_entry')),\n"                                              \
    "    entity_id TEXT NOT NULL,\n"                                                                            \
    "    event_type TEXT NOT NULL CHECK (event_type IN ('create', 'update', 'delete', 'restore')),\n"           \
    "    field_changed TEXT,\n"                                                                                 \
    "    old_value TEXT,\n"                                                                                     \
    "    new_value TEXT,\n"                                                                                     \
    "    actor TEXT NOT NULL CHECK (actor IN ('user', 'agent', 'system')),\n"                                   \
    "    actor_detail TEXT NOT NULL DEFAULT '',\n"                                                              \
    "    snapshot_id INTEGER REFERENCES spec_snapshot(id)"

// SQLite can't alter a CHECK in place, hence the copy into a new table. `SELECT *` fills by
// position and needs equal column counts, so the old table must have just the eleven leading
// columns in this order; `op_id` and `project_id` are added afterwards. Event ids are copied as
// they are.
constexpr std::string_view kRebuildEventTable =
    "CREATE TABLE spec_event_new (\n" KESTRUNE_SPEC_EVENT_LEADING_COLUMNS "\n);\n"
    "INSERT INTO spec_event_new SELECT * FROM spec_event;\n"
    "DROP TABLE spec_event;\n"
    "ALTER TABLE spec_event_new RENAME TO spec_event;\n";

// A new `spec_event` gets `op_id` and `project_id` here, while an existing one is left alone by IF
// NOT EXISTS and gets them from the ALTER steps. An index on `project_id` can't stand in this
// batch, since an older table may still lack the column.
constexpr std::string_view kTablesBatch =
    "CREATE TABLE IF NOT EXISTS spec_snapshot (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"
    "    project_state TEXT NOT NULL,\n"
    "    trigger TEXT NOT NULL CHECK (trigger IN ('manual', 'auto', 'milestone')),\n"
    "    label TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS spec_event (\n" KESTRUNE_SPEC_EVENT_LEADING_COLUMNS ",\n"
    "    op_id TEXT,\n"
    "    project_id TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_event_entity ON spec_event(entity_type, entity_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_event_timestamp ON spec_event(timestamp);\n"
    "CREATE INDEX IF NOT EXISTS idx_snapshot_timestamp ON spec_snapshot(timestamp);\n";

#undef KESTRUNE_SPEC_EVENT_LEADING_COLUMNS

// Runs only once `project_id` exists, for the index's sake. `CHECK (id = 1)` holds the cursor and
// the intake mark to one row each.
constexpr std::string_view kProjectIndexAndCursor =
    "CREATE INDEX IF NOT EXISTS idx_event_project ON spec_event(project_id, id DESC);\n"
    "CREATE TABLE IF NOT EXISTS spec_event_stamp_cursor (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    last_examined_id INTEGER NOT NULL\n"
    ");\n"
    // The last id of the main database's spec_event_outbox whose events this history holds.
    "CREATE TABLE IF NOT EXISTS spec_event_intake (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    delivered_through INTEGER NOT NULL\n"
    ");\n";

// Timestamps go down to the millisecond, so two events can share one; `id DESC` then puts the
// later id first.
constexpr std::string_view kProjectTimestampIndex =
    "CREATE INDEX IF NOT EXISTS idx_event_project_ts ON spec_event(project_id, timestamp DESC, id DESC);";

// An event table made before 'task_comment' joined the entity kinds needs the wider CHECK.
Result<bool> event_table_needs_rebuild(Connection& conn) {
    auto exists = support::table_exists(conn, "spec_event");
    if (!exists) return fail(exists.error());
    // A new file has no event table yet, and the tables batch makes it with the wide CHECK
    // already.
    if (!*exists) return false;
    // A failing read counts as an empty statement, which asks for the rebuild.
    auto stored = stored_table_sql(conn, "spec_event");
    const bool has_text = stored && *stored;
    // The quotes are part of the search, so it looks for the SQL literal in the CHECK. After a
    // rebuild the text holds it, and later opens skip the rebuild.
    return !has_text || (**stored).find("'task_comment'") == std::string::npos;
}

// The rebuild runs with foreign keys off (the drop would otherwise cascade) and checks them by hand
// before committing.
Result<void> rebuild_event_table(Connection& conn) {
    return support::with_foreign_keys_off(conn, [&]() -> Result<void> {
        if (auto r = conn.execute_batch(kRebuildEventTable); !r) return r;
        auto dangling = support::has_dangling_foreign_keys(conn);
        if (!dangling) return fail(dangling.error());
        // With foreign keys off, the copy accepts an event whose `snapshot_id` is 7 even if there
        // is no snapshot 7; this check is what notices it. Returning the error, not just logging
        // it, is what keeps the old table.
        if (*dangling) return fail(AppError::other(std::string(kDanglingText)));
        return {};
    });
}

}  // namespace

// `spec_event` must exist: for a missing table the probe finds no column and the ALTER then fails.
// The column is nullable, so events already stored hold NULL in it.
Result<void> add_spec_event_project_id_column(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('spec_event') WHERE name = 'project_id'",
                                     "ALTER TABLE spec_event ADD COLUMN project_id TEXT;");
}

static_assert(kVersionDbSchemaVersion == 5, "the version statement below spells the schema version out");

// Call it outside a transaction: SQLite ignores a change of `foreign_keys` inside one and can't
// switch to WAL there. WAL mode stays with the file, but `foreign_keys` belongs to the connection
// and has to be set on every open.
Result<void> migrate_version_db(Connection& conn) {
    if (auto r = conn.execute_batch("PRAGMA journal_mode=WAL;"); !r) return r;
    if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON;"); !r) return r;

    // Comes before the tables batch because dropping the old table drops its indexes too, and that
    // batch makes them again.
    auto needs_rebuild = event_table_needs_rebuild(conn);
    if (!needs_rebuild) return fail(needs_rebuild.error());
    if (*needs_rebuild) {
        if (auto r = rebuild_event_table(conn); !r) return r;
    }

    if (auto r = conn.execute_batch(kTablesBatch); !r) return r;
    if (auto r = add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('spec_event') WHERE name = 'op_id'",
                                           "ALTER TABLE spec_event ADD COLUMN op_id TEXT;");
        !r)
        return r;
    if (auto r = add_spec_event_project_id_column(conn); !r) return r;
    if (auto r = conn.execute_batch(kProjectIndexAndCursor); !r) return r;
    if (auto r = conn.execute_batch(kProjectTimestampIndex); !r) return r;
    // Written last, so a run that failed earlier doesn't mark the file as version 5.
    return conn.execute_batch("PRAGMA user_version = 5;");
}

}  // namespace kestrune::db::schema
