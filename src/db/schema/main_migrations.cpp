// The ordered step list of the main database. The order carries dependencies: rebuilds that copy
// rows with "SELECT *" run before the column steps that widen their tables, every column step on a
// later table follows the batch that creates it, and the version is written only after every other
// step has succeeded.
#include "db/schema/main_migrations.hpp"

#include <array>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/log_sync.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/commit_file_index.hpp"
#include "db/schema/context_node_digest_indexes.hpp"
#include "db/schema/decision_page_index.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/hook_approval_table.hpp"
#include "db/schema/later_tables.hpp"
#include "db/schema/hook_call_drop_table.hpp"
#include "db/schema/ledger_command_table.hpp"
#include "db/schema/ledger_deletion_table.hpp"
#include "db/schema/main_column_steps.hpp"
#include "db/schema/left_room_table.hpp"
#include "db/schema/line_print_table.hpp"
#include "db/schema/own_write_table.hpp"
#include "db/schema/pending_claims_table.hpp"
#include "db/schema/start_hook_pass_table.hpp"
#include "db/schema/plan_reference_indexes.hpp"
#include "db/schema/rebuilds.hpp"
#include "db/schema/search_entries.hpp"
#include "db/schema/search_index_merging.hpp"
#include "db/schema/sync_held_op_table.hpp"
#include "db/schema/receipt_input_indexes.hpp"
#include "db/schema/receipt_owed_table.hpp"
#include "db/schema/spec_event_outbox_table.hpp"
#include "db/schema/task_page_index.hpp"
#include "db/schema/topology_pass_columns.hpp"
#include "db/schema/unattributed_change_index.hpp"
#include "db/schema/versioned_steps_claims.hpp"
#include "db/schema/versioned_steps_hooks.hpp"
#include "db/schema/versioned_steps_policy.hpp"
#include "db/schema/versioned_steps_sessions.hpp"
#include "db/schema/versioned_steps_worktrees.hpp"
#include "db/schema/write_ledger_lookups.hpp"

namespace kestrune::db::schema {

namespace {

// Has to stay the first step: run_migration_steps starts its unsynced stretch right after the
// first success and counts on later commits being appended to the log. WAL mode is stored in the
// file, so on a file that already has it the statement changes nothing.
Result<void> journal_mode_wal(Connection& conn) {
    // The mode that comes back is not checked: an in-memory or read-only file keeps its own mode.
    return conn.execute_batch("PRAGMA journal_mode=WAL;");
}

// This setting belongs to the connection, not to the file, so it has to be made again on each
// open, even of a current file. SQLite ignores it inside an open transaction, which is why it is a
// plain step of its own. Without it the ON DELETE clauses in the schema would do nothing.
Result<void> foreign_keys_on(Connection& conn) { return conn.execute_batch("PRAGMA foreign_keys = ON;"); }

// Runs after rebuild_legacy_task_status, which returns at once on a new file because the task
// table does not exist yet. The ingestion and hook rebuilds come after this step because they
// treat a missing table as an error.
Result<void> base_batch(Connection& conn) {
    if (auto done = conn.execute_batch(main_base_batch()); !done) return done;
    // Reached only when the batch succeeded, so a failed batch reports its own error rather than a
    // later one about the index.
    return ensure_file_mapping_normalized_index(conn);
}

static_assert(kMainDbSchemaVersion == 42, "the version statement below spells the schema version out");
Result<void> write_schema_version(Connection& conn) { return conn.execute_batch("PRAGMA user_version = 42;"); }

// Comes after every rebuild because SQLite drops a table's triggers together with the table. It
// also follows the version write, so a failure here returns an error with user_version already at
// 42; the next open still tries again, since the version does not decide which steps run.
Result<void> trigger_batch(Connection& conn) { return ensure_fts_delete_triggers(conn); }

// The runner keeps no count: the back-fill's number only matters to its own tests.
Result<void> backfill_scope_notified_step(Connection& conn) {
    // MigrationStep::run must return Result<void>, while the back-fill returns a number, so this
    // wrapper fits it into the list. An error is passed on unchanged.
    auto count = backfill_scope_notified(conn);
    if (!count) return fail(count.error());
    return {};
}

// Moving an entry can break a file that is several versions old. For example, the route and ci
// rebuilds copy ingestion_gap by position into nine columns, so processed_at may be added only
// after them; remove_retired_system_hooks needs the system_origin column from
// add_hook_v4_columns_if_missing; and ensure_task_order must follow the legacy task rebuild, whose
// new table has no task_order. A new step belongs before write_schema_version, or the version
// would be written before its work is done.
constexpr std::array kMainSteps = {
    MigrationStep{"journal_mode_wal", journal_mode_wal},
    MigrationStep{"foreign_keys_on", foreign_keys_on},
    MigrationStep{"rebuild_legacy_task_status", rebuild_legacy_task_status},
    MigrationStep{"base_batch", base_batch},
    MigrationStep{"rebuild_ingestion_with_route", rebuild_ingestion_with_route},
    MigrationStep{"drop_hook_action_check", drop_hook_action_check},
    MigrationStep{"rebuild_ingestion_with_ci", rebuild_ingestion_with_ci},
    MigrationStep{"add_repo_connection_observed_columns_if_missing", add_repo_connection_observed_columns_if_missing},
    MigrationStep{"add_hook_v4_columns_if_missing", add_hook_v4_columns_if_missing},
    MigrationStep{"add_project_kanban_columns_if_missing", add_project_kanban_columns_if_missing},
    MigrationStep{"add_project_agent_artifact_paths_column_if_missing", add_project_agent_artifact_paths_column_if_missing},
    MigrationStep{"add_project_owner_id_column_if_missing", add_project_owner_id_column_if_missing},
    MigrationStep{"ensure_task_order", ensure_task_order},
    MigrationStep{"add_sync_op_s5_columns_if_missing", add_sync_op_s5_columns_if_missing},
    MigrationStep{"add_forbids_and_path_globs_columns_if_missing", add_forbids_and_path_globs_columns_if_missing},
    MigrationStep{"rebuild_ingestion_with_relationship", rebuild_ingestion_with_relationship},
    MigrationStep{"add_ingestion_gap_processed_at_column_if_missing", add_ingestion_gap_processed_at_column_if_missing},
    MigrationStep{"rebuild_context_edge_with_origin", rebuild_context_edge_with_origin},
    MigrationStep{"remove_retired_system_hooks", remove_retired_system_hooks},
    MigrationStep{"ensure_project_mcp_tokens", ensure_project_mcp_tokens},
    MigrationStep{"add_ingestion_item_scope_columns_if_missing", add_ingestion_item_scope_columns_if_missing},
    MigrationStep{"create_drift_baseline_table", create_drift_baseline_table},
    MigrationStep{"add_project_drift_threshold_column_if_missing", add_project_drift_threshold_column_if_missing},
    MigrationStep{"create_drift_report_table", create_drift_report_table},
    MigrationStep{"schema_v20", schema_v20},
    MigrationStep{"create_enforcement_proposal_table", create_enforcement_proposal_table},
    MigrationStep{"add_enforcement_proposal_item_text_column_if_missing", add_enforcement_proposal_item_text_column_if_missing},
    MigrationStep{"add_task_assignee_user_id_column_if_missing", add_task_assignee_user_id_column_if_missing},
    MigrationStep{"add_sync_state_local_path_column_if_missing", add_sync_state_local_path_column_if_missing},
    MigrationStep{"add_sync_state_room_epoch_column_if_missing", add_sync_state_room_epoch_column_if_missing},
    MigrationStep{"ensure_change_event_commit_columns", ensure_change_event_commit_columns},
    MigrationStep{"create_change_event_commit_index", create_change_event_commit_index},
    MigrationStep{"create_change_event_commit_file_index", create_change_event_commit_file_index},
    MigrationStep{"create_change_event_summary_index", create_change_event_summary_index},
    MigrationStep{"ensure_session_and_receipt_tables", ensure_session_and_receipt_tables},
    MigrationStep{"create_receipt_dismissal_table", create_receipt_dismissal_table},
    MigrationStep{"ensure_zerk_check_columns", ensure_zerk_check_columns},
    MigrationStep{"ensure_zerk_columns", ensure_zerk_columns},
    MigrationStep{"create_active_ticket_history_table", create_active_ticket_history_table},
    MigrationStep{"backfill_active_ticket_history", backfill_active_ticket_history},
    MigrationStep{"create_write_ledger_table", create_write_ledger_table},
    MigrationStep{"ensure_change_event_provenance_columns", ensure_change_event_provenance_columns},
    MigrationStep{"create_unattributed_change_index", create_unattributed_change_index},
    MigrationStep{"ensure_receipt_sections_column", ensure_receipt_sections_column},
    MigrationStep{"ensure_session_utterance_table", ensure_session_utterance_table},
    MigrationStep{"create_session_utterance_project_ts_index", create_session_utterance_project_ts_index},
    MigrationStep{"ensure_policy_tables", ensure_policy_tables},
    MigrationStep{"ensure_canary_table", ensure_canary_table},
    MigrationStep{"add_receipt_verdict_not_mine", add_receipt_verdict_not_mine},
    MigrationStep{"create_claim_labels_table", create_claim_labels_table},
    MigrationStep{"create_interrupt_bucket_table", create_interrupt_bucket_table},
    MigrationStep{"add_policy_calibration_reset_at_column_if_missing", add_policy_calibration_reset_at_column_if_missing},
    MigrationStep{"create_related_project_table", create_related_project_table},
    MigrationStep{"migrate_drift_report_source", migrate_drift_report_source},
    MigrationStep{"ensure_repo_rescan_cadence_column", ensure_repo_rescan_cadence_column},
    MigrationStep{"create_reconcile_state_table", create_reconcile_state_table},
    MigrationStep{"ensure_sync_op_seq_triggers", ensure_sync_op_seq_triggers},
    MigrationStep{"ensure_zerk_check_attempts_column", ensure_zerk_check_attempts_column},
    MigrationStep{"ensure_calibration_freeze_columns", ensure_calibration_freeze_columns},
    MigrationStep{"schema_v28", schema_v28},
    MigrationStep{"schema_v29", schema_v29},
    MigrationStep{"ensure_risk_scan_note_table", ensure_risk_scan_note_table},
    MigrationStep{"ensure_zerk_check_packet_hash_column", ensure_zerk_check_packet_hash_column},
    MigrationStep{"ensure_zerk_check_diffed_paths_column", ensure_zerk_check_diffed_paths_column},
    MigrationStep{"ensure_pending_move_table", ensure_pending_move_table},
    MigrationStep{"ensure_claim_belongs_to_task_column", ensure_claim_belongs_to_task_column},
    MigrationStep{"schema_v35", schema_v35},
    MigrationStep{"schema_v36", schema_v36},
    MigrationStep{"ensure_receipt_attested_column", ensure_receipt_attested_column},
    MigrationStep{"schema_v38", schema_v38},
    MigrationStep{"schema_v39", schema_v39},
    MigrationStep{"schema_v40", schema_v40},
    MigrationStep{"schema_v41", schema_v41},
    MigrationStep{"schema_v42", schema_v42},
    // After every step that rewrites ledger paths, so that its first filling reads them final.
    MigrationStep{"ensure_write_ledger_lookups", ensure_write_ledger_lookups},
    MigrationStep{"create_ledger_deletion_table", create_ledger_deletion_table},
    MigrationStep{"backfill_scope_notified", backfill_scope_notified_step},
    MigrationStep{"upgrade_specs_fts_tokenizer", upgrade_specs_fts_tokenizer},
    MigrationStep{"ensure_search_entry_table", ensure_search_entry_table},
    MigrationStep{"tune_search_index_merging", tune_search_index_merging},
    MigrationStep{"seed_taxonomy_defaults", seed_taxonomy_defaults},
    MigrationStep{"create_hook_command_approval_table", create_hook_command_approval_table},
    MigrationStep{"create_task_page_index", create_task_page_index},
    MigrationStep{"create_decision_page_index", create_decision_page_index},
    MigrationStep{"create_receipt_input_indexes", create_receipt_input_indexes},
    MigrationStep{"create_pending_claims_table", create_pending_claims_table},
    MigrationStep{"create_sync_op_entity_time_index", create_sync_op_entity_time_index},
    MigrationStep{"create_context_node_digest_indexes", create_context_node_digest_indexes},
    MigrationStep{"create_receipt_owed_table", create_receipt_owed_table},
    MigrationStep{"create_plan_reference_indexes", create_plan_reference_indexes},
    MigrationStep{"ensure_topology_pass_columns", ensure_topology_pass_columns},
    MigrationStep{"ensure_change_event_raw_path_column", ensure_change_event_raw_path_column},
    MigrationStep{"create_sync_held_op_table", create_sync_held_op_table},
    MigrationStep{"add_receipt_late_evidence_column", add_receipt_late_evidence_column_if_missing},
    MigrationStep{"create_ledger_command_table", create_ledger_command_table},
    MigrationStep{"create_spec_event_outbox_table", create_spec_event_outbox_table},
    MigrationStep{"create_hook_call_drop_table", create_hook_call_drop_table},
    MigrationStep{"create_own_write_table", create_own_write_table},
    MigrationStep{"create_line_print_table", create_line_print_table},
    MigrationStep{"ensure_change_event_heard_column", ensure_change_event_heard_column},
    MigrationStep{"ensure_ledger_command_git_reading_column", ensure_ledger_command_git_reading_column},
    MigrationStep{"create_left_room_table", create_left_room_table},
    MigrationStep{"create_start_hook_pass_table", create_start_hook_pass_table},
    MigrationStep{"write_schema_version", write_schema_version},
    MigrationStep{"trigger_batch", trigger_batch},
};
// The array takes its size from the entries, so a line lost or doubled in an edit would otherwise
// compile unnoticed. Adding a step means raising this number as well.
static_assert(kMainSteps.size() == 105);

}  // namespace

// The span points into a constexpr array with static storage, so it stays valid for the whole run
// of the program and callers need not copy it.
std::span<const MigrationStep> main_migration_steps() { return kMainSteps; }

// The first step runs with the connection's ordinary syncing, and the later ones run unsynced if
// that mode can be started. The list passed in should therefore begin with the step that switches
// to WAL, as kMainSteps does. A step's error takes precedence over an error of the final sync.
Result<void> run_migration_steps(Connection& conn, std::span<const MigrationStep> steps) {
    // A new file takes every step, and each statement of a step commits on its own: hundreds of
    // commits, each a flush of the disk when the connection syncs every commit. Once the first step
    // has put the file in WAL mode they only append to the log, and one sync at the end (also
    // after a failed step, for the steps that stayed committed) takes them all to disk.
    std::optional<UnsyncedCommits> unsynced;
    // Starts out as success, so an empty list of steps returns success without a sync.
    Result<void> outcome;
    for (const MigrationStep& step : steps) {
        outcome = step.run(conn);
        // Leaves the loop instead of returning, because the commits of the steps before the
        // failure still have to be synced below.
        if (!outcome) break;
        // The unsynced stretch is begun once and then lasts for the rest of the run.
        if (unsynced) continue;
        // A failure to begin is not an error of the migration: the steps go on with ordinary
        // commits and the attempt is repeated after the next one. If it fails after step 1 and
        // succeeds after step 2, the unsynced stretch covers step 3 onwards.
        if (auto begun = UnsyncedCommits::begin(conn)) unsynced.emplace(std::move(*begun));
    }
    // Nothing was deferred, so there is nothing to sync. A failure of the very first step also
    // ends here, since the stretch begins only after a step has succeeded.
    if (!unsynced) return outcome;
    // Taken as a string of its own because the next line destroys the object that supplies the
    // path.
    const std::string log = unsynced->log_file();
    // Ends the unsynced stretch before the sync, so that the sync comes after the last commit made
    // in it.
    unsynced.reset();
    // A failed sync turns a successful run into a failure, because the steps may not have reached
    // the disk. After a failed step the sync is still attempted, but its error is dropped so that
    // the caller sees the step's error, which came first.
    if (auto synced = sync_log_file(log); !synced && outcome) return synced;
    return outcome;
}

// Worth calling on a current file too, since the run also sets up the connection itself through
// the foreign_keys step.
Result<void> migrate_main_db(Connection& conn) { return run_migration_steps(conn, main_migration_steps()); }

}  // namespace kestrune::db::schema
