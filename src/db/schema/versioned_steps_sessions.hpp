// Versioned migration steps for agent sessions, receipts and change events: the purge of retired
// drift reports, the session/touch/intent/receipt/verdict tables, the first active-ticket history
// rows, the commit and provenance columns of change events, receipt sections and utterances.
// None uses a savepoint: a step failing half-way keeps what it did, and the next open completes it.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// Deletes drift reports of trigger kind 'per_change'; logs the count at INFO when above 0.
Result<void> schema_v20(db::Connection& conn);
Result<void> ensure_change_event_commit_columns(db::Connection& conn);
Result<void> ensure_session_and_receipt_tables(db::Connection& conn);
// Seeds active_ticket_history from project.active_task_id while the history is empty.
Result<void> backfill_active_ticket_history(db::Connection& conn);
Result<void> ensure_change_event_provenance_columns(db::Connection& conn);
// `file_path_raw` BLOB NULL: the bytes of a name that is not valid UTF-8, whose `file_path` is then
// their lossy form.
Result<void> ensure_change_event_raw_path_column(db::Connection& conn);
// `heard_at` TEXT NULL: when the program heard of the change (canonical RFC 3339), which may lie
// well before the row was stored behind a busy consumer; NULL on rows stored before it was kept,
// whose `timestamp` then stands for it.
Result<void> ensure_change_event_heard_column(db::Connection& conn);
Result<void> ensure_ledger_command_git_reading_column(db::Connection& conn);
Result<void> ensure_receipt_sections_column(db::Connection& conn);
Result<void> ensure_session_utterance_table(db::Connection& conn);
// Every utterance insert prunes its project's rows older than 90 days; an index led by
// (project_id, ts) keeps that delete from reading all of the project's rows.
Result<void> create_session_utterance_project_ts_index(db::Connection& conn);

}  // namespace kestrune::db::schema
