// The ordered step list of the main database. The order carries dependencies: rebuilds that copy
// rows with "SELECT *" run before the column steps that widen their tables, every column step on a
// later table follows the batch that creates it, and the version is written only after every other
// step has succeeded. Steps of the later table batches, rebuilds and versioned schema changes slot
// in at the places marked below, by name, without moving the others.
#include "db/schema/main_migrations.hpp"

#include <array>

#include "db/connection.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/main_column_steps.hpp"

namespace kestrune::db::schema {

namespace {

Result<void> journal_mode_wal(Connection& conn) {
    // The mode that comes back is not checked: an in-memory or read-only file keeps its own mode.
    return conn.execute_batch("PRAGMA journal_mode=WAL;");
}

Result<void> foreign_keys_on(Connection& conn) { return conn.execute_batch("PRAGMA foreign_keys = ON;"); }

Result<void> base_batch(Connection& conn) { return conn.execute_batch(main_base_batch()); }

static_assert(kMainDbSchemaVersion == 42, "the version statement below spells the schema version out");
Result<void> write_schema_version(Connection& conn) { return conn.execute_batch("PRAGMA user_version = 42;"); }

Result<void> trigger_batch(Connection& conn) { return conn.execute_batch(main_trigger_batch()); }

constexpr std::array kMainSteps = {
    MigrationStep{"journal_mode_wal", journal_mode_wal},
    MigrationStep{"foreign_keys_on", foreign_keys_on},
    // later: legacy task status rebuild
    MigrationStep{"base_batch", base_batch},
    // later: first ingestion rebuild, drop_hook_action_check, rebuild_ingestion_with_ci
    MigrationStep{"add_repo_connection_observed_columns_if_missing", add_repo_connection_observed_columns_if_missing},
    MigrationStep{"add_hook_v4_columns_if_missing", add_hook_v4_columns_if_missing},
    MigrationStep{"add_project_kanban_columns_if_missing", add_project_kanban_columns_if_missing},
    MigrationStep{"add_project_agent_artifact_paths_column_if_missing", add_project_agent_artifact_paths_column_if_missing},
    MigrationStep{"add_project_owner_id_column_if_missing", add_project_owner_id_column_if_missing},
    // later: ensure_task_order
    MigrationStep{"add_sync_op_s5_columns_if_missing", add_sync_op_s5_columns_if_missing},
    MigrationStep{"add_forbids_and_path_globs_columns_if_missing", add_forbids_and_path_globs_columns_if_missing},
    // later: rebuild_ingestion_with_relationship
    MigrationStep{"add_ingestion_gap_processed_at_column_if_missing", add_ingestion_gap_processed_at_column_if_missing},
    // later: rebuild_context_edge_with_origin, remove_retired_system_hooks, ensure_project_mcp_tokens
    MigrationStep{"add_ingestion_item_scope_columns_if_missing", add_ingestion_item_scope_columns_if_missing},
    // later: drift_baseline batch
    MigrationStep{"add_project_drift_threshold_column_if_missing", add_project_drift_threshold_column_if_missing},
    // later: drift_report batch, schema_v20, enforcement_proposal batch,
    //        add_enforcement_proposal_item_text_column_if_missing
    MigrationStep{"add_task_assignee_user_id_column_if_missing", add_task_assignee_user_id_column_if_missing},
    MigrationStep{"add_sync_state_local_path_column_if_missing", add_sync_state_local_path_column_if_missing},
    MigrationStep{"add_sync_state_room_epoch_column_if_missing", add_sync_state_room_epoch_column_if_missing},
    // later: ensure_change_event_commit_columns … schema_v42 (tables, column steps, versioned steps
    //        and the other modules' steps, in their fixed order), backfill_scope_notified,
    //        upgrade_specs_fts_tokenizer, seed_taxonomy_defaults
    MigrationStep{"write_schema_version", write_schema_version},
    MigrationStep{"trigger_batch", trigger_batch},
};

}  // namespace

std::span<const MigrationStep> main_migration_steps() { return kMainSteps; }

Result<void> run_migration_steps(Connection& conn, std::span<const MigrationStep> steps) {
    for (const MigrationStep& step : steps) {
        if (auto done = step.run(conn); !done) return done;
    }
    return {};
}

Result<void> migrate_main_db(Connection& conn) { return run_migration_steps(conn, main_migration_steps()); }

}  // namespace kestrune::db::schema
