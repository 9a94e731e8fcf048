// The write ledger (`write_ledger`): one row per file write and per shell command an agent's tool
// call made, with its session, the ticket at the call, the work tree, the path and the content's
// git blob id; the rows later steps read to tell who changed what.
//
// Rows are only ever added by `insert_write_ledger_entry`; later steps only bind a ticket
// (write_ledger_confirm.hpp). Every `ts` is canonical (db/stored_values.hpp), so times compare as
// text. Each insert prunes the project's rows older than 90 days in the same savepoint. The
// caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

enum class WriteKind { File, Shell };
// "file" / "shell".
std::string_view write_kind_text(WriteKind kind);

// The select list of every reader of whole rows; `next_write_ledger_row` reads it by position.
#define KESTRUNE_WRITE_LEDGER_COLUMNS                                                                    \
    "id, project_id, session_id, task_id_at_call, agent_id, worktree_root, tool_use_id, tool, path, blob_oid, " \
    "pre_oid, kind, duration_ms, ts, path_raw"
inline constexpr std::string_view kWriteLedgerColumns = KESTRUNE_WRITE_LEDGER_COLUMNS;

struct WriteLedgerEntry {
    std::string id;
    std::string project_id;
    std::string session_id;
    std::optional<std::string> task_id_at_call;
    std::optional<std::string> agent_id;
    std::optional<std::string> worktree_root;
    std::optional<std::string> tool_use_id;
    std::string tool;
    std::string path;  // relative to its work tree, '/' separators
    std::optional<std::string> blob_oid;
    std::optional<std::string> pre_oid;  // the content the path held before, as far as the ledger knows
    WriteKind kind = WriteKind::File;
    std::optional<std::int64_t> duration_ms;
    std::string ts;
    std::optional<std::string> path_raw;  // relative to the project root
};

struct NewWriteLedgerEntry {
    std::string_view project_id;
    std::string_view session_id;
    std::optional<std::string_view> task_id_at_call;  // a ticket no task has is stored as NULL
    std::optional<std::string_view> agent_id;
    std::optional<std::string_view> worktree_root;
    std::optional<std::string_view> tool_use_id;
    std::string_view tool;
    std::string_view path;
    std::optional<std::string_view> blob_oid;
    WriteKind kind = WriteKind::File;
    std::optional<std::int64_t> duration_ms;
    std::string_view ts;  // RFC 3339, stored canonical
};

// Appends one row and returns its id; `pre_oid` is the blob of the latest earlier file write of
// the same path in the same work tree (NULL roots match each other). Refuses before any write: a
// `ts` that is not RFC 3339 ("write_ledger.ts is not …"), an unknown session, a session of another
// project. Database failures inside the savepoint leave nothing behind.
Result<std::string> insert_write_ledger_entry(Connection& connection, const NewWriteLedgerEntry& entry,
                                              std::string_view path_raw);
// The insert's `pre_oid` lookup (?1 project, ?2 path, ?3 work tree), for the tests that hold it
// to its index: it runs under the lock on every hook call that writes.
extern const std::string_view kPriorBlobLookup;

// One row of a query selecting kWriteLedgerColumns. A stored kind other than exactly "file" or
// "shell" fails with "unknown write kind <text>"; a column of the wrong type is a database error.
rows::StepOutcome<WriteLedgerEntry, AppError> next_write_ledger_row(Statement& statement);

}  // namespace kestrune::db::queries
