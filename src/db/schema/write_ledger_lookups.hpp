// The write ledger's lookups that run under the main database lock on every hook call, made
// independent of the ledger's size:
//
// - `write_ledger_file_path` holds, per project and path, the time of the latest file write, so
//   the paths written lately are read from one row per path instead of from every ledger row.
//   Triggers on `write_ledger` keep it exact whoever inserts, updates or deletes ledger rows;
//   `write_ledger_file_path_ts_idx` lets them find a path's latest remaining write with one seek,
//   and gives the content a path last had in one work tree (the `pre_oid` of a new row) from
//   the path's newest writes, instead of walking the project's ledger by time.
//
// - `write_ledger_blob_idx` and `write_ledger_subagent_idx` hold only the rows their lookups can
//   find (with a blob; with a subagent's id), so most calls' rows skip them, and
//   `idx_repo_connection_project_created` gives a project's first repository without a sort.
//
// Every index a hook call's rows enter costs the call a page of the log, so none is kept that
// another serves as well: the earlier full forms of the two ledger indexes, the project-only
// connection index, the ledger's (project, path, work tree, time) index and the touches'
// (project, path, time) index are dropped. Idempotent: the table is filled from the ledger once,
// when it is created.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> ensure_write_ledger_lookups(db::Connection& conn);

}  // namespace kestrune::db::schema
