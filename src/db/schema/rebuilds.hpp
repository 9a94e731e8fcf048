// Table rebuilds and data backfills of the main-database migration runner.
//
// A rebuild reads the table's stored CREATE text from sqlite_master, tests it for a fixed substring
// that only the current (or only an old) shape has, and when the table is old creates the current
// shape under a `_new` name, copies the rows, drops the old table and renames the new one. Every
// function here is idempotent and cheap on a current file; SQL failures come back as
// `AppError` Database. Rebuilds that switch foreign keys off always switch them on again.
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// `task` whose status CHECK lacks 'backlog'/'review' or still has 'complete': rebuilt with foreign
// keys off; 'complete'→'done', 'blocked'→'pending', 'skipped'→'backlog'. Fails with
// "task status migration left dangling foreign keys" when the copy would break a reference.
Result<void> rebuild_legacy_task_status(db::Connection& conn);
// The three ingestion rebuilds: category lists widened to …'route', then …'ci', then
// …'relationship'. Each runs in its own transaction (rolled back on failure).
Result<void> rebuild_ingestion_with_route(db::Connection& conn);
Result<void> rebuild_ingestion_with_ci(db::Connection& conn);
Result<void> rebuild_ingestion_with_relationship(db::Connection& conn);
// `hook` whose action still has a CHECK: rebuilt with the eleven base columns, action unchecked.
Result<void> drop_hook_action_check(db::Connection& conn);
// `context_edge` lacking "origin TEXT" or "'related_to'": rebuilt keeping every column the old
// table has (missing ones take their defaults), with foreign keys off so that references to the
// edges (edge_change_event.prior_edge_id) survive the drop; checked with foreign_key_check.
Result<void> rebuild_context_edge_with_origin(db::Connection& conn);
// `receipt_verdict` whose verdict list lacks 'not_mine': rebuilt keeping rows and rowids.
Result<void> add_receipt_verdict_not_mine(db::Connection& conn);
// `specs_fts` whose definition lacks "porter" (any case): the index and its entries made anew
// with 'porter unicode61' and refilled for every project, all in one transaction.
Result<void> upgrade_specs_fts_tokenizer(db::Connection& conn);

// Ensures task.task_order and numbers every task still at 0 within its phase, newest first, ties
// by ascending id. Opens no transaction (the rollback restore calls it inside its own).
Result<void> ensure_task_order(db::Connection& conn);
// Ensures project.mcp_token (with its partial unique index) and gives every project without a token
// a new one: 64 lower-case hex characters from 32 bytes of the system's CSPRNG.
Result<void> ensure_project_mcp_tokens(db::Connection& conn);
// Deletes the retired system hook and clears install targets of system hooks.
Result<void> remove_retired_system_hooks(db::Connection& conn);
// Gives the alert of each task's latest receipt its `scope_notified` file list when the alert
// predates it. Returns the number of ledger rows changed.
Result<std::int64_t> backfill_scope_notified(db::Connection& conn);

}  // namespace kestrune::db::schema
