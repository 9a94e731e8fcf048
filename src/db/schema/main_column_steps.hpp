// Column steps of the main database's migration runner: each adds the columns an older file lacks.
//
// A step probes every one of its columns separately, in the order listed, and executes that
// column's ALTER only when the probe finds it missing, so every step is idempotent and cheap on a
// current file. On a new file the base batch already holds most of these columns. Each returns
// success or the first SQL failure as `AppError` Database. They run on the connection being opened,
// before it is shared; none takes a lock or opens a transaction.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// repo_connection: last_observed_head, last_observed_at.
Result<void> add_repo_connection_observed_columns_if_missing(Connection& conn);
// hook: system_origin, install_targets.
Result<void> add_hook_v4_columns_if_missing(Connection& conn);
// project: active_task_id, report_hook_enabled (default 0 here: projects of an older file start
// with the report hook off, while the base table gives new files 1).
Result<void> add_project_kanban_columns_if_missing(Connection& conn);
// ticket_receipt: late_evidence (what a late rebuild was built for; null on every other version).
Result<void> add_receipt_late_evidence_column_if_missing(Connection& conn);
// project: agent_artifact_paths.
Result<void> add_project_agent_artifact_paths_column_if_missing(Connection& conn);
// project: owner_id.
Result<void> add_project_owner_id_column_if_missing(Connection& conn);
// sync_op: the six sealing columns in order dek_v, nonce, prev_hash, op_hash, sig, verified_at;
// then sync_chain_head.
Result<void> add_sync_op_s5_columns_if_missing(Connection& conn);
// decision_log.forbids, phase.path_globs.
Result<void> add_forbids_and_path_globs_columns_if_missing(Connection& conn);
// ingestion_gap.processed_at.
Result<void> add_ingestion_gap_processed_at_column_if_missing(Connection& conn);
// ingestion_item: scope_level, scope_name.
Result<void> add_ingestion_item_scope_columns_if_missing(Connection& conn);
// project.drift_threshold with its CHECK.
Result<void> add_project_drift_threshold_column_if_missing(Connection& conn);
// task.assignee_user_id.
Result<void> add_task_assignee_user_id_column_if_missing(Connection& conn);
// sync_state.local_path.
Result<void> add_sync_state_local_path_column_if_missing(Connection& conn);
// sync_state.room_epoch.
Result<void> add_sync_state_room_epoch_column_if_missing(Connection& conn);

}  // namespace kestrune::db::schema
