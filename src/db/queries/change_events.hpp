// The change_event table: storing an observed change, the stamp written after it, the "already
// recorded" tests for commit files, whether a path's working copy moved on after a time, and the
// newest-first page the changes list reads.
//
// Constant SQL with bound values only; the caller holds the main database lock and passes its
// connection. Nothing here opens a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The columns an insert writes; the rest take their defaults (timestamp, created_at, review state)
// or stay NULL (matched_task_id, ingested_node_id).
struct NewChangeEvent {
    std::string project_id;
    std::optional<std::string> session_id;
    std::string source;       // "file_watch", "git_commit" or "manual_sync"
    std::string change_type;  // "file_add", "file_modify", "file_delete" or "file_rename"
    std::string file_path;
    std::optional<std::string> old_file_path;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> git_author;
    std::optional<std::string> diff_summary;
    std::optional<std::string> diff_stat;
    std::optional<std::string> sync_batch_id;
    std::optional<std::string> commit_message;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
    std::string provenance_class;
    std::optional<std::string> provenance_ref;
    std::optional<std::string> blob_oid;
    // The name's bytes when `file_path` is their lossy form (a name that is not valid UTF-8); stored
    // as a BLOB.
    std::optional<std::string> file_path_raw;
    // When the program heard of the change (canonical RFC 3339): a change heard just before an
    // agent's call began may be stored only while it runs, or after its report.
    std::optional<std::string> heard_at;
};

// Stores one row with a new id, matched to the project's first file mapping (oldest first) whose
// glob matches the path, and returns the id. Every failure (a CHECK violation among them) is
// returned and nothing is stored.
Result<std::string> insert_change_event(Connection& connection, const NewChangeEvent& change);

// What stamping writes: a session of none keeps the stored one; a ticket of none clears it.
struct ChangeStamp {
    std::optional<std::string> session_id;
    std::optional<std::string> matched_task_id;
    std::string provenance_class;
    std::optional<std::string> provenance_ref;
};
Result<void> write_change_stamp(Connection& connection, const std::string& change_event_id,
                                const std::string& project_id, const ChangeStamp& stamp);
// The stamp the row holds now; none for a row that does not exist.
Result<std::optional<ChangeStamp>> read_change_stamp(Connection& connection, const std::string& change_event_id);

// The "already recorded" tests. Each is one index seek however many rows the commit has: the
// consumer asks the file test once per file of a commit.
inline constexpr std::string_view kCommitRecordedSql =
    "SELECT 1 FROM change_event WHERE project_id = ?1 AND git_commit_hash = ?2";
inline constexpr std::string_view kCommitFileRecordedSql =
    "SELECT 1 FROM change_event WHERE project_id = ?1 AND git_commit_hash = ?2 AND file_path = ?3";
Result<bool> commit_recorded(Connection& connection, const std::string& project_id, const std::string& commit_hash);
Result<bool> commit_file_recorded(Connection& connection, const std::string& project_id, const std::string& commit_hash,
                                  const std::string& file_path);
// Whether a file of the commit was stored at or after `since` (RFC 3339): the record saw the commit
// made then, not before.
inline constexpr std::string_view kCommitRecordedSinceSql =
    "SELECT 1 FROM change_event WHERE project_id = ?1 AND git_commit_hash = ?2 "
    "AND julianday(created_at) >= julianday(?3)";
Result<bool> commit_recorded_since(Connection& connection, const std::string& project_id, const std::string& commit_hash,
                                   const std::string& since);

// Whether a working-tree change of `file_path` heard after the write-ledger row `ledger_row_id`
// (after its `ts`) left the path without `content`: deleted, or holding other known content. A
// change heard before the write but stored after it (behind a busy consumer) was made before it.
// Commits are history, not the working copy, and a change whose content is unknown says nothing
// either way; neither counts. A row that does not exist is no write to compare with: false.
Result<bool> path_left_content_after_write(Connection& connection, std::string_view project_id,
                                           std::string_view file_path, std::string_view content,
                                           std::string_view ledger_row_id);

}  // namespace kestrune::db::queries
