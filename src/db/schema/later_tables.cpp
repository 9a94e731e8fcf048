/*
 * Holds the DDL of the later tables as constants and passes each to execute_batch, one function
 * per step. Only the claim_labels text is completed at run time, with its list of provenance
 * classes; the last two functions probe for a column and add it when absent. Since the batches use
 * IF NOT EXISTS, editing a CREATE here changes new databases only, and a column for existing ones
 * needs a step like those at the end. SQLite accepts a foreign key to a table that does not exist
 * yet, but an index needs its table, so change_event must be there before its index steps run.
 */
#include "db/schema/later_tables.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db::schema {

namespace {

// One row per project and path, so recording a path again has to replace or update its row.
// content_hash may be NULL, so a reader cannot count on a hash to compare.
constexpr std::string_view kDriftBaseline = R"sql(
CREATE TABLE IF NOT EXISTS drift_baseline (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ms INTEGER NOT NULL,
    content_hash TEXT NULL,
    baselined_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    PRIMARY KEY (project_id, relative_path)
);
)sql";

// There is no source column here: migrate_drift_report_source adds it and so has to run after this
// batch. The descending index lets a project's newest report be read first without a sort.
constexpr std::string_view kDriftReport = R"sql(
CREATE TABLE IF NOT EXISTS drift_report (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    generated_at TEXT NOT NULL,
    trigger_kind TEXT NOT NULL CHECK (trigger_kind IN ('full_scan', 'per_change')),
    entries TEXT NOT NULL,
    diagnostics TEXT NOT NULL,
    coverage TEXT NOT NULL,
    acknowledged INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS drift_report_project_idx
            ON drift_report(project_id, generated_at DESC);
)sql";

// The item_text column comes from its own step below, not from this text. The index groups a
// project's proposals by status and puts the newest first, which suits a list of pending ones.
constexpr std::string_view kEnforcementProposal = R"sql(
CREATE TABLE IF NOT EXISTS enforcement_proposal (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    target_kind TEXT NOT NULL CHECK (target_kind IN ('constraint','non_goal','phase','decision','spec_doc')),
    target_ref TEXT NOT NULL,
    payload TEXT NOT NULL,
    enforceable INTEGER NOT NULL DEFAULT 1,
    reason TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','accepted','rejected')),
    source TEXT NOT NULL CHECK (source IN ('import','quorbcoder','manual')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX IF NOT EXISTS enforcement_proposal_project_idx ON enforcement_proposal(project_id, status, created_at DESC);
)sql";

constexpr std::string_view kChangeEventCommitIndex =
    "CREATE INDEX IF NOT EXISTS idx_change_event_commit ON change_event(project_id, git_commit_hash);";
// Holds all three columns that a count by classification and user_action within a project needs,
// so SQLite can answer it from the index without reading the event rows.
constexpr std::string_view kChangeEventSummaryIndex =
    "CREATE INDEX IF NOT EXISTS idx_change_event_summary ON change_event(project_id, classification, user_action);";

// The receipt id is the whole key, so a receipt is dismissed at most once and a second plain
// INSERT fails.
constexpr std::string_view kReceiptDismissal = R"sql(
CREATE TABLE IF NOT EXISTS receipt_dismissal (
    receipt_id TEXT PRIMARY KEY NOT NULL REFERENCES ticket_receipt(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);
)sql";

// Deleting a task sets task_id to NULL and keeps the history row, so NULL can also mean a task
// that is gone. The index on task_id spares that deletion a scan of the whole history.
constexpr std::string_view kActiveTicketHistory = R"sql(
CREATE TABLE IF NOT EXISTS active_ticket_history (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    set_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_active_ticket_history_project ON active_ticket_history(project_id, set_at);
CREATE INDEX IF NOT EXISTS idx_active_ticket_history_task ON active_ticket_history(task_id);
)sql";

// A ledger row outlives its task, with task_id_at_call set to NULL, but goes with its project. ts
// is text and both indexes sort it as text, so writers must keep to one fixed-width format for the
// order to follow time.
constexpr std::string_view kWriteLedger = R"sql(
CREATE TABLE IF NOT EXISTS write_ledger (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    task_id_at_call TEXT NULL REFERENCES task(id) ON DELETE SET NULL,
    agent_id TEXT NULL,
    worktree_root TEXT NULL,
    tool_use_id TEXT NULL,
    tool TEXT NOT NULL,
    path TEXT NOT NULL,
    blob_oid TEXT NULL,
    pre_oid TEXT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('file','shell')),
    duration_ms INTEGER NULL,
    ts TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS write_ledger_session_ts_idx ON write_ledger(project_id, session_id, ts);
CREATE INDEX IF NOT EXISTS write_ledger_project_ts_idx ON write_ledger(project_id, ts);
)sql";

// The lone {} takes the provenance classes. The key is claim_hash alone, without the project, so a
// hash can be labelled once in the whole database. Deleting the ticket removes the label; deleting
// the receipt only clears receipt_id.
constexpr std::string_view kClaimLabelsTemplate = R"sql(
CREATE TABLE IF NOT EXISTS claim_labels (
    claim_hash TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    ticket_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    receipt_id TEXT NULL REFERENCES ticket_receipt(id) ON DELETE SET NULL,
    paths_json TEXT NOT NULL,
    label TEXT NOT NULL CHECK (label IN ('expected','not_expected','not_mine')),
    ms_to_tap INTEGER NULL,
    provenance_class TEXT NOT NULL CHECK (provenance_class IN ({})),
    posterior REAL NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS claim_labels_project_idx ON claim_labels(project_id, created_at);
)sql";

// One bucket per project, holding a fraction of at most one token: 0.25 is accepted, 1.5 or a
// negative value makes the write fail. Code that refills it must cap the sum at 1 before storing.
constexpr std::string_view kInterruptBucket = R"sql(
CREATE TABLE IF NOT EXISTS interrupt_bucket (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    tokens REAL NOT NULL CHECK (tokens >= 0 AND tokens <= 1),
    refilled_at TEXT NOT NULL
);
)sql";

// A relation has a direction: A to B and B to A are two rows, and the CHECK bars A to A. The
// primary key starts with project_id, so finding who points at a project, as its cascading delete
// must, needs the extra index.
constexpr std::string_view kRelatedProject = R"sql(
CREATE TABLE IF NOT EXISTS related_project (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    related_project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    PRIMARY KEY (project_id, related_project_id),
    CHECK (project_id <> related_project_id)
);
CREATE INDEX IF NOT EXISTS related_project_target_idx ON related_project(related_project_id);
)sql";

// The column-aligned layout is kept as written: SQLite stores the text verbatim in sqlite_master.
constexpr std::string_view kReconcileState = R"sql(
CREATE TABLE IF NOT EXISTS reconcile_state (
            project_id            TEXT PRIMARY KEY REFERENCES project(id) ON DELETE CASCADE,
            mode                  TEXT NOT NULL CHECK (mode IN ('git', 'fs')),
            fs_snapshot_seeded_at TEXT,
            updated_at            TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
        );
)sql";

}  // namespace

// Here and in the steps below, a table and its indexes go in one batch, with the table first
// because the indexes name it.
Result<void> create_drift_baseline_table(db::Connection& conn) { return conn.execute_batch(kDriftBaseline); }
Result<void> create_drift_report_table(db::Connection& conn) { return conn.execute_batch(kDriftReport); }
Result<void> create_enforcement_proposal_table(db::Connection& conn) { return conn.execute_batch(kEnforcementProposal); }
Result<void> create_change_event_commit_index(db::Connection& conn) { return conn.execute_batch(kChangeEventCommitIndex); }
Result<void> create_change_event_summary_index(db::Connection& conn) { return conn.execute_batch(kChangeEventSummaryIndex); }
Result<void> create_receipt_dismissal_table(db::Connection& conn) { return conn.execute_batch(kReceiptDismissal); }
Result<void> create_active_ticket_history_table(db::Connection& conn) { return conn.execute_batch(kActiveTicketHistory); }
Result<void> create_write_ledger_table(db::Connection& conn) { return conn.execute_batch(kWriteLedger); }

Result<void> create_claim_labels_table(db::Connection& conn) {
    // Tight joins the quoted names without blanks, so the stored CHECK begins IN
    // ('legacy','agent','agent_shell'. A class missing from this list is refused when a label is
    // written.
    const auto classes = support::value_list(
        {"legacy", "agent", "agent_shell", "vcs", "human_unknown", "trailer", "unverified", "upstream"},
        support::ListForm::Tight);
    return conn.execute_batch(fmt::format(fmt::runtime(kClaimLabelsTemplate), classes));
}

Result<void> create_interrupt_bucket_table(db::Connection& conn) { return conn.execute_batch(kInterruptBucket); }
Result<void> create_related_project_table(db::Connection& conn) { return conn.execute_batch(kRelatedProject); }
Result<void> create_reconcile_state_table(db::Connection& conn) { return conn.execute_batch(kReconcileState); }

// Has to follow create_enforcement_proposal_table, since without the table the probe finds no
// column and the ALTER fails. Existing proposals read an empty item_text.
Result<void> add_enforcement_proposal_item_text_column_if_missing(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('enforcement_proposal') WHERE name = 'item_text'",
        "ALTER TABLE enforcement_proposal ADD COLUMN item_text TEXT NOT NULL DEFAULT '';");
}

// Works on a table that none of the batches above creates, so policy_calibration must already
// exist. Rows already there read NULL.
Result<void> add_policy_calibration_reset_at_column_if_missing(db::Connection& conn) {
    return add_column_unless_present(
        conn, "SELECT 1 FROM pragma_table_info('policy_calibration') WHERE name = 'reset_at'",
        "ALTER TABLE policy_calibration ADD COLUMN reset_at TEXT NULL;");
}

}  // namespace kestrune::db::schema
