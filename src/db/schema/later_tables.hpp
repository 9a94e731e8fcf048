// The table batches the main-database migration runner executes after the base batch: ten tables
// and two change-event indexes, each an idempotent CREATE ... IF NOT EXISTS batch run on every open.
//
// The CREATE texts are stored by SQLite and later searched by other steps, so their CHECK lists are
// kept exactly as written here (tight or spaced per table). Nothing here compares shapes: a table
// that already exists under the name is left as it is.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_drift_baseline_table(db::Connection& conn);
Result<void> create_drift_report_table(db::Connection& conn);
Result<void> create_enforcement_proposal_table(db::Connection& conn);
Result<void> create_change_event_commit_index(db::Connection& conn);
Result<void> create_change_event_summary_index(db::Connection& conn);
Result<void> create_receipt_dismissal_table(db::Connection& conn);
Result<void> create_active_ticket_history_table(db::Connection& conn);
Result<void> create_write_ledger_table(db::Connection& conn);
// The provenance-class CHECK list is assembled from the eight classes (tight form).
Result<void> create_claim_labels_table(db::Connection& conn);
Result<void> create_interrupt_bucket_table(db::Connection& conn);
Result<void> create_related_project_table(db::Connection& conn);
Result<void> create_reconcile_state_table(db::Connection& conn);

// Column steps on the tables above (each right after its batch in the runner's list).
Result<void> add_enforcement_proposal_item_text_column_if_missing(db::Connection& conn);
Result<void> add_policy_calibration_reset_at_column_if_missing(db::Connection& conn);

}  // namespace kestrune::db::schema
