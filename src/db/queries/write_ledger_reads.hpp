// The reads of the write ledger: the ticket a session's writes named, the paths written lately,
// hash coverage, shell rows around an instant, the row that left a blob at a path, and a row's
// session and ticket.
//
// Time arguments are RFC 3339 and compared in their canonical form; one that does not parse fails
// before any database work. Whole rows come through `next_write_ledger_row`, so a stored kind
// other than "file" or "shell" fails the read. The caller holds the database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/write_ledger.hpp"

namespace kestrune::db::queries {

// The earliest write of the session and agent that named a ticket when it was recorded and was
// not bound later by a confirmation (by ts, then insertion).
Result<std::optional<WriteLedgerEntry>> first_unconfirmed_bound_write(Connection& connection,
                                                                     std::string_view project_id,
                                                                     std::string_view session_id,
                                                                     std::string_view agent_id);
// Its statement (?1 project, ?2 session, ?3 agent), for the tests that hold it to the subagent
// index: it runs under the lock on every hook call of a subagent.
extern const std::string_view kFirstUnconfirmedLookup;

// The distinct paths of file writes stamped at or after `since`, in text order.
Result<std::vector<std::string>> write_ledger_paths_since(Connection& connection, std::string_view project_id,
                                                          std::string_view since);
// Its statement (?1 project, ?2 canonical bound), for the tests that hold it to its index: it runs
// under the lock on every prompt and every hook call with an utterance.
extern const std::string_view kPathsSinceLookup;

// (file writes with a blob id, all file writes) stamped at or after `since`.
Result<std::pair<std::int64_t, std::int64_t>> write_ledger_hash_coverage(Connection& connection,
                                                                         std::string_view project_id,
                                                                         std::string_view since);

// The shell rows stamped from `at` less `before_ms` to `at` plus `after_ms`, both inclusive
// (negative spans count as 0), oldest first. A bound outside the representable dates fails with
// "window out of range: <before>/<after> ms".
Result<std::vector<WriteLedgerEntry>> shell_rows_in_window(Connection& connection, std::string_view project_id,
                                                           std::string_view at, std::int64_t before_ms,
                                                           std::int64_t after_ms);

// The latest moment, before `ts` and not before `since`, at which the session reported anything:
// its first sighting, an earlier ledger row, a prompt or a declared intent (agents declare one per
// request of the developer); none when it reported nothing then. A command the session reports at
// `ts` was started by the agent after that moment.
Result<std::optional<std::string>> session_reported_between(Connection& connection, std::string_view project_id,
                                                            std::string_view session_id, std::string_view since,
                                                            std::string_view ts);

// Turns a work-tree folder into its comparison key (the repository path rules of the caller).
using FolderKey = std::function<std::string(std::string_view folder)>;

// Of the newest 200 rows that left `blob_oid` at `path`, the first whose work tree has the key of
// `folder`; otherwise the newest. Each distinct work tree is keyed once per call.
Result<std::optional<WriteLedgerEntry>> write_by_path_and_blob(Connection& connection, std::string_view project_id,
                                                              std::string_view path, std::string_view blob_oid,
                                                              std::optional<std::string_view> folder,
                                                              const FolderKey& folder_key);
// Its statement (?1 project, ?2 path, ?3 blob), for the tests that hold it to the blob index: it
// runs for every change the watcher stores.
extern const std::string_view kByPathAndBlobLookup;

// (session id, ticket) of a row of the project.
Result<std::optional<std::pair<std::string, std::optional<std::string>>>> write_ledger_session_and_ticket(
    Connection& connection, std::string_view project_id, std::string_view row_id);

// The row with id `row_id`; none when there is none.
Result<std::optional<WriteLedgerEntry>> write_ledger_row(Connection& connection, std::string_view row_id);

// The session's rows in the project, newest first (then latest inserted), at most `limit`.
Result<std::vector<WriteLedgerEntry>> session_write_ledger(Connection& connection, std::string_view project_id,
                                                           std::string_view session_id, std::int64_t limit);

}  // namespace kestrune::db::queries
