/*
 * Brings tables of older databases up to the current columns. Each step first asks whether a
 * column exists and runs its ALTER TABLE only if it does not, because SQLite has no IF NOT EXISTS
 * for ADD COLUMN and a second attempt would fail. Some steps read a table's column names once
 * through `set_form_step`; the others probe for one column at a time through the shared probe
 * helpers. An error ends the step at once, and a later run adds just what is still missing. The
 * tables must exist before their steps run.
 */
#include "db/schema/main_column_steps.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/main_base_schema.hpp"

namespace kestrune::db::schema {

namespace {

// The set form: one PRAGMA table_info read, then each wanted column tested in order.
Result<void> set_form_step(Connection& conn, std::string_view table,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> columns) {
    // The names are read once and not refreshed after an ALTER, so a column listed twice in one
    // call would be added twice and the second ALTER would fail.
    auto names = table_column_names(conn, table);
    if (!names) return fail(names.error());
    for (const auto& [column, alter_sql] : columns) {
        if (names->contains(std::string(column))) continue;
        if (auto done = conn.execute_batch(alter_sql); !done) return done;
    }
    return {};
}

}  // namespace

Result<void> add_repo_connection_observed_columns_if_missing(Connection& conn) {
    return set_form_step(conn, "repo_connection",
                         {{"last_observed_head", "ALTER TABLE repo_connection ADD COLUMN last_observed_head TEXT;"},
                          {"last_observed_at", "ALTER TABLE repo_connection ADD COLUMN last_observed_at TEXT;"}});
}

// SQLite accepts a new NOT NULL column only with a default that is not NULL; existing hooks take 0
// and '[]'. The base text of `hook` lacks both columns, so new databases get them here as well.
Result<void> add_hook_v4_columns_if_missing(Connection& conn) {
    if (auto r = alter_unless_present(conn, hook_has_column(conn, "system_origin"),
                                      "ALTER TABLE hook ADD COLUMN system_origin INTEGER NOT NULL DEFAULT 0;");
        !r)
        return r;
    return alter_unless_present(conn, hook_has_column(conn, "install_targets"),
                                "ALTER TABLE hook ADD COLUMN install_targets TEXT NOT NULL DEFAULT '[]';");
}

// With foreign keys on, SQLite requires a column added with REFERENCES to default to NULL, so
// `active_task_id` has no default and existing projects start without an active task.
Result<void> add_project_kanban_columns_if_missing(Connection& conn) {
    if (auto r = alter_unless_present(
            conn, project_has_column(conn, "active_task_id"),
            "ALTER TABLE project ADD COLUMN active_task_id TEXT REFERENCES task(id) ON DELETE SET NULL;");
        !r)
        return r;
    // The default here is 0, while the base table text has 1: projects in a database that gains
    // the column this way have it off, and so do later inserts there that omit it.
    return alter_unless_present(conn, project_has_column(conn, "report_hook_enabled"),
                                "ALTER TABLE project ADD COLUMN report_hook_enabled INTEGER NOT NULL DEFAULT 0;");
}

Result<void> add_receipt_late_evidence_column_if_missing(Connection& conn) {
    return set_form_step(conn, "ticket_receipt",
                         {{"late_evidence", "ALTER TABLE ticket_receipt ADD COLUMN late_evidence TEXT;"}});
}

Result<void> add_project_agent_artifact_paths_column_if_missing(Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = 'agent_artifact_paths'",
        "ALTER TABLE project ADD COLUMN agent_artifact_paths TEXT;");
}

Result<void> add_project_owner_id_column_if_missing(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = 'owner_id'",
                                     "ALTER TABLE project ADD COLUMN owner_id TEXT;");
}

// Adds the sealing columns one by one, in the order in which the base text of `sync_op` ends. They
// carry no default, so operations stored earlier hold NULL in them.
Result<void> add_sync_op_s5_columns_if_missing(Connection& conn) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSealingColumns = {{
        {"dek_v", "INTEGER"},
        {"nonce", "TEXT"},
        {"prev_hash", "TEXT"},
        {"op_hash", "TEXT"},
        {"sig", "TEXT"},
        {"verified_at", "TEXT"},
    }};
    for (const auto& [name, type] : kSealingColumns) {
        // The column name is bound as a parameter for the probe, but ALTER TABLE takes no
        // parameters, so below it is joined into the statement from the constant list.
        auto present = probe_with_name(conn, "SELECT 1 FROM pragma_table_info('sync_op') WHERE name = ?1", name);
        std::string alter = "ALTER TABLE sync_op ADD COLUMN ";
        alter += name;
        alter += ' ';
        alter += type;
        alter += ';';
        if (auto r = alter_unless_present(conn, present, alter); !r) return r;
    }
    // Runs even when no column was missing, so a database that has the columns but not this table
    // still gets it.
    return conn.execute_batch(kCreateSyncChainHead);
}

// Neither column is in the base table texts, so this step supplies them to new databases too.
// Existing rows read as '[]', the same empty list an insert without a value gets.
Result<void> add_forbids_and_path_globs_columns_if_missing(Connection& conn) {
    if (auto r = alter_unless_present(conn, table_has_column(conn, "decision_log", "forbids"),
                                      "ALTER TABLE decision_log ADD COLUMN forbids TEXT NOT NULL DEFAULT '[]';");
        !r)
        return r;
    return alter_unless_present(conn, table_has_column(conn, "phase", "path_globs"),
                                "ALTER TABLE phase ADD COLUMN path_globs TEXT NOT NULL DEFAULT '[]';");
}

Result<void> add_ingestion_gap_processed_at_column_if_missing(Connection& conn) {
    return set_form_step(conn, "ingestion_gap",
                         {{"processed_at", "ALTER TABLE ingestion_gap ADD COLUMN processed_at TEXT;"}});
}

// Items stored earlier become project-scoped with an empty scope name, matching the defaults of
// the base text.
Result<void> add_ingestion_item_scope_columns_if_missing(Connection& conn) {
    return set_form_step(
        conn, "ingestion_item",
        {{"scope_level", "ALTER TABLE ingestion_item ADD COLUMN scope_level TEXT NOT NULL DEFAULT 'project';"},
         {"scope_name", "ALTER TABLE ingestion_item ADD COLUMN scope_name TEXT NOT NULL DEFAULT '';"}});
}

// The CHECK sits on its own indented line; SQLite appends the column text verbatim to the stored
// CREATE statement of `project`.
Result<void> add_project_drift_threshold_column_if_missing(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = 'drift_threshold'",
                                     "ALTER TABLE project ADD COLUMN drift_threshold TEXT NOT NULL DEFAULT 'medium'\n"
                                     "                CHECK (drift_threshold IN ('low', 'medium', 'high'));");
}

Result<void> add_task_assignee_user_id_column_if_missing(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('task') WHERE name = 'assignee_user_id'",
                                     "ALTER TABLE task ADD COLUMN assignee_user_id TEXT;");
}

Result<void> add_sync_state_local_path_column_if_missing(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('sync_state') WHERE name = 'local_path'",
                                     "ALTER TABLE sync_state ADD COLUMN local_path TEXT;");
}

// Existing rows start at epoch 0, like a row inserted without a value.
Result<void> add_sync_state_room_epoch_column_if_missing(Connection& conn) {
    return add_column_unless_present(conn, "SELECT 1 FROM pragma_table_info('sync_state') WHERE name = 'room_epoch'",
                                     "ALTER TABLE sync_state ADD COLUMN room_epoch INTEGER NOT NULL DEFAULT 0;");
}

}  // namespace kestrune::db::schema
