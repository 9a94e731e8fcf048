/*
 * Reads, from the change events of one ticket, what its shell commands did to committed files.
 * Rows with a commit hash stand for commits and rows without one for work-tree changes, and the
 * queries pair or separate the two on that test. The three ticket queries take the same project,
 * ticket, window start and limit, and map each row by position into their struct; the last
 * function looks up a single commit's message. Window times are compared through `julianday`, as
 * instants rather than text, and the start itself is included.
 */
#include "db/queries/receipt_commit_work.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// Pairs a work-tree change c with commit rows k of the same path, either holding the same blob or
// stored before c with no differing work-tree row between. If commit row 5 left blob A and change
// row 8 left B, they pair with `same_content` false; a work-tree row 6 with blob C would drop the
// pair. `IS NOT` also counts a NULL blob as different, where `<>` would let it slip through.
constexpr std::string_view kChangesMeetingCommits =
    "SELECT DISTINCT replace(c.file_path, char(92), '/'), k.git_commit_hash, COALESCE(k.commit_message, ''), "
    "c.provenance_ref, k.blob_oid IS c.blob_oid, CAST(strftime('%s', k.timestamp) AS INTEGER) > "
    "CAST(strftime('%s', COALESCE(c.heard_at, c.timestamp)) AS INTEGER) FROM change_event c JOIN change_event k "
    "ON k.project_id = c.project_id AND k.file_path = c.file_path AND k.git_commit_hash IS NOT NULL "
    "AND k.blob_oid IS NOT NULL "
    "WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.timestamp IS NOT NULL "
    "AND julianday(c.timestamp) >= julianday(?3) AND c.git_commit_hash IS NULL AND c.provenance_class = ?4 "
    "AND c.provenance_ref IS NOT NULL AND c.blob_oid IS NOT NULL "
    "AND (k.blob_oid = c.blob_oid OR (k.rowid < c.rowid AND NOT EXISTS (SELECT 1 FROM change_event x "
    "WHERE x.project_id = c.project_id AND x.file_path = c.file_path AND x.git_commit_hash IS NULL "
    "AND x.rowid > k.rowid AND x.rowid < c.rowid AND x.blob_oid IS NOT k.blob_oid))) "
    "ORDER BY 1, 2 LIMIT ?5";

// The inner query takes the nearest earlier work-tree row of the file whatever its ticket, since
// another ticket's edit also set the content this change replaced. It skips commit rows, and it
// gives NULL both for no earlier row and for one without a blob.
constexpr std::string_view kCommandChanges =
    "SELECT replace(c.file_path, char(92), '/'), c.blob_oid, c.provenance_ref, "
    "(SELECT p.blob_oid FROM change_event p WHERE p.project_id = c.project_id AND p.file_path = c.file_path "
    "AND p.git_commit_hash IS NULL AND p.rowid < c.rowid ORDER BY p.rowid DESC LIMIT 1), c.timestamp, "
    "COALESCE(c.heard_at, c.timestamp) "
    "FROM change_event c WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.timestamp IS NOT NULL "
    "AND julianday(c.timestamp) >= julianday(?3) AND c.git_commit_hash IS NULL AND c.provenance_class = ?4 "
    "AND c.provenance_ref IS NOT NULL AND c.blob_oid IS NOT NULL ORDER BY c.rowid LIMIT ?5";

// Sought through idx_change_event_task_time (project, ticket, time).
constexpr std::string_view kCommandCommitFiles =
    "SELECT DISTINCT replace(file_path, char(92), '/'), git_commit_hash, commit_message, provenance_ref "
    "FROM change_event WHERE project_id = ?1 AND matched_task_id = ?2 AND timestamp IS NOT NULL "
    "AND julianday(timestamp) >= julianday(?3) AND git_commit_hash IS NOT NULL AND session_id IS NOT NULL "
    "AND provenance_class IN (?4, ?5) AND provenance_ref IS NOT NULL AND instr(commit_message, ?6) > 0 "
    "ORDER BY 1, 2 LIMIT ?7";

// Sought through idx_change_event_commit_file (project, commit, path).
constexpr std::string_view kStoredCommitMessage =
    "SELECT commit_message FROM change_event WHERE project_id = ?1 AND git_commit_hash = ?2 "
    "AND commit_message IS NOT NULL LIMIT 1";

}  // namespace

Result<std::vector<CommitWorkChange>> ticket_changes_meeting_commits(Connection& connection,
                                                                     const std::string& project_id,
                                                                     const std::string& task_id,
                                                                     const std::string& window_start,
                                                                     std::int64_t limit) {
    return rows::select_rows(
        connection, kChangesMeetingCommits,
        [](Statement& statement) {
            return rows::step_wrapped<CommitWorkChange>(statement, [](const Statement& row) {
                rows::RowReader read(row);
                // Columns 4 and 5 are comparisons made in SQL. The later-than test works on whole
                // seconds, so a commit at 10:00:01.900 is not later than a change heard at
                // 10:00:01.100.
                CommitWorkChange found{read.text(0), read.text(1), read.text(2), read.text(3), read.flag(4), read.flag(5)};
                return read.finish(std::move(found));
            });
        },
        project_id, task_id, window_start, "agent_shell", limit);
}

Result<std::vector<CommandChange>> ticket_command_changes(Connection& connection, const std::string& project_id,
                                                          const std::string& task_id, const std::string& window_start,
                                                          std::int64_t limit) {
    // The bound "agent_shell" is `?4`, so it has to stand between the window start and the limit.
    // As rows are ordered by `rowid`, reaching the limit cuts off the newest changes.
    return rows::select_rows(
        connection, kCommandChanges,
        [](Statement& statement) {
            return rows::step_wrapped<CommandChange>(statement, [](const Statement& row) {
                rows::RowReader read(row);
                CommandChange found{read.text(0), read.text(1), read.text(2), read.optional_text(3), read.text(4),
                                    read.text(5)};
                return read.finish(std::move(found));
            });
        },
        project_id, task_id, window_start, "agent_shell", limit);
}

Result<std::vector<CommandCommitFile>> ticket_command_commit_files(Connection& connection, const std::string& project_id,
                                                                   const std::string& task_id,
                                                                   const std::string& window_start,
                                                                   std::string_view marker, std::int64_t limit) {
    // `marker` is matched by `instr` as a plain, case-sensitive substring, so `%` and `_` are no
    // wildcards. A row with a NULL message fails that test and drops out. Both provenance classes
    // are bound before the marker to match `?4` to `?6`.
    return rows::select_rows(
        connection, kCommandCommitFiles,
        [](Statement& statement) {
            return rows::step_wrapped<CommandCommitFile>(statement, [](const Statement& row) {
                rows::RowReader read(row);
                CommandCommitFile found{read.text(0), read.text(1), read.text(2), read.text(3)};
                return read.finish(std::move(found));
            });
        },
        project_id, task_id, window_start, "agent", "agent_shell", marker, limit);
}

Result<std::optional<std::string>> stored_commit_message(Connection& connection, const std::string& project_id,
                                                         const std::string& commit_hash) {
    // A commit can have one row per file, and the query takes the message of whichever row SQLite
    // meets first, without an order. No row with a message is a success holding none.
    return rows::select_first_row(connection, kStoredCommitMessage, rows::next_text_row_wrapped, project_id,
                                  commit_hash);
}

}  // namespace kestrune::db::queries
