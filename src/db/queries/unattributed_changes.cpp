/*
 * Reads recorded file changes by whom they are credited to: nobody, an agent's shell call, git, or
 * a write that was undone before the change. Each public function turns its time bounds into
 * canonical text, fails before querying if one does not parse, then runs one statement through a
 * row reader that takes columns by position. Statement, bind order and reader therefore have to
 * change together. Nothing here writes. Rows generally carry the time a change was heard, while
 * the lower bound also tests the time it was stored, so that the read stays on recent rows.
 */
#include "db/queries/unattributed_changes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

// The class is written out, not bound: the planner only takes a partial index whose condition the
// statement itself states. Each row's time is when its change was heard (rows stored before that
// was kept: when they were stored); a row is stored after it was heard, so a bound on the storing
// time keeps each read to the index's recent rows.
constexpr std::string_view kUnattributedSince =
    "SELECT id, source, COALESCE(heard_at, timestamp) FROM change_event WHERE project_id = ?1 AND file_path = ?2 AND blob_oid = ?3 "
    "AND provenance_class = 'human_unknown' AND timestamp >= ?4 ORDER BY timestamp DESC LIMIT ?5";

// Changes credited to shell calls, in the working tree only: a row with a commit hash is left out.
// The parameters keep the numbers of kUnattributedSince although the conditions stand in another
// order, so one bind order (project, path, content, since, limit) serves both.
constexpr std::string_view kShellCreditedSince =
    "SELECT id, source, COALESCE(heard_at, timestamp) FROM change_event WHERE project_id = ?1 AND blob_oid = ?3 AND file_path = ?2 "
    "AND provenance_class = 'agent_shell' AND git_commit_hash IS NULL AND timestamp >= ?4 "
    "ORDER BY timestamp DESC LIMIT ?5";
// Differs from the shell statement only in its class; credited_changes_since binds the two alike,
// so their parameter numbers must stay the same.
constexpr std::string_view kGitCreditedSince =
    "SELECT id, source, COALESCE(heard_at, timestamp) FROM change_event WHERE project_id = ?1 AND blob_oid = ?3 AND file_path = ?2 "
    "AND provenance_class = 'vcs' AND git_commit_hash IS NULL AND timestamp >= ?4 "
    "ORDER BY timestamp DESC LIMIT ?5";
// The stored time only narrows the read; the heard time decides. With a window of 10:00:00 to
// 10:00:06, a change heard at 10:00:05 and stored at 10:00:07 is returned, since no upper bound
// applies to the storing time. Both ends are inclusive. ?6 widens the classes to git's changes, or
// repeats 'human_unknown' to add none. Oldest first, unlike the statements above, so the limit
// drops the newest.
constexpr std::string_view kUnattributedPathBetween =
    "SELECT id, source, COALESCE(heard_at, timestamp) FROM change_event WHERE project_id = ?1 AND file_path = ?2 "
    "AND provenance_class IN ('human_unknown', ?6) AND git_commit_hash IS NULL AND timestamp >= ?3 "
    "AND COALESCE(heard_at, timestamp) BETWEEN ?3 AND ?4 ORDER BY timestamp, rowid LIMIT ?5";

// A change credited to a write that an earlier change of the path already undid (other content,
// or a deletion, heard between the write's report and the change): the write no longer explains
// it, whoever it names (the developer's `git checkout --` and a redo reached the consumer in the
// other order, or git's putting the file back read as a stash put away and brought back).
// Of a working-tree change `c` credited to an agent's write `w` (joined on its reference): a change
// of the path heard after the write's report and before `c` left other content or deleted it.
#define KESTRUNE_CREDITED_WRITE_UNDONE                                                                      \
    "c.blob_oid IS NOT NULL AND c.provenance_class IN ('agent', 'agent_shell') AND c.git_commit_hash IS NULL " \
    "AND EXISTS (SELECT 1 FROM change_event u WHERE u.project_id = c.project_id AND u.file_path = c.file_path "  \
    "AND u.git_commit_hash IS NULL AND u.id <> c.id AND COALESCE(u.heard_at, u.timestamp) > w.ts "             \
    "AND COALESCE(u.heard_at, u.timestamp) < COALESCE(c.heard_at, c.timestamp) "                               \
    "AND (u.change_type = 'file_delete' OR (u.blob_oid IS NOT NULL AND u.blob_oid <> c.blob_oid))) "
// A NULL ?3 accepts any content and a NULL ?5 leaves the window open at the top; ?6 is a ledger
// row whose own changes are left out. Say a write was reported at 10:00:00, the path was deleted
// at 10:00:03, and a change credited to that write was heard at 10:00:05: it is returned. Had the
// change at 10:00:03 left the same content as the one at 10:00:05, it would not count as undoing,
// nor would one heard exactly at 10:00:00, as both comparisons of time are strict.
constexpr std::string_view kCreditedToUndoneWrite =
    "SELECT c.id, c.source, COALESCE(c.heard_at, c.timestamp) FROM change_event c JOIN write_ledger w "
    "ON w.id = c.provenance_ref WHERE c.project_id = ?1 AND c.file_path = ?2 AND (?3 IS NULL OR c.blob_oid = ?3) "
    "AND c.timestamp >= ?4 AND COALESCE(c.heard_at, c.timestamp) >= ?4 "
    "AND (?5 IS NULL OR COALESCE(c.heard_at, c.timestamp) <= ?5) AND c.provenance_ref <> ?6 AND "
    KESTRUNE_CREDITED_WRITE_UNDONE "ORDER BY c.timestamp, c.rowid LIMIT ?7";
// The same over every path of the project (kProjectCreditedToUndoneWrite, below).
#define KESTRUNE_PROJECT_CREDITED_TO_UNDONE_WRITE                                                              \
    "SELECT c.id, c.source, c.file_path, COALESCE(c.heard_at, c.timestamp), c.change_type FROM change_event c " \
    "JOIN write_ledger w ON w.id = c.provenance_ref WHERE +c.project_id = ?1 AND c.timestamp >= ?2 "            \
    "AND COALESCE(c.heard_at, c.timestamp) >= ?2 AND c.provenance_ref <> ?3 AND "                              \
    KESTRUNE_CREDITED_WRITE_UNDONE "ORDER BY c.timestamp, c.rowid LIMIT ?4"

// Deletions and rows without a content id are filtered out here, so next_content can read the
// fifth column as text without meeting a NULL. Both bounds are inclusive and apply to the heard
// time.
constexpr std::string_view kUnattributedContentsBetween =
    "SELECT id, source, file_path, COALESCE(heard_at, timestamp), blob_oid FROM change_event WHERE +project_id = ?1 "
    "AND timestamp >= ?2 AND COALESCE(heard_at, timestamp) BETWEEN ?2 AND ?3 AND provenance_class = 'human_unknown' "
    "AND git_commit_hash IS NULL AND change_type <> 'file_delete' AND blob_oid IS NOT NULL "
    "ORDER BY timestamp, rowid LIMIT ?4";

// The unary plus turns project_id into an expression, which SQLite does not match to an index; the
// term still filters, but the time range is left to drive the search. Only the storing time is
// bounded: with ?2 at 10:00:00, a change heard at 09:59:59 and stored at 10:00:01 is returned,
// carrying 09:59:59.
constexpr std::string_view kGitChangesSince =
    "SELECT id, source, file_path, COALESCE(heard_at, timestamp), change_type FROM change_event WHERE +project_id = ?1 "
    "AND timestamp >= ?2 AND provenance_class = 'vcs' AND git_commit_hash IS NULL "
    "ORDER BY timestamp, rowid LIMIT ?3";

// Takes four columns: id, source, path, heard time. The change type is not read, because the
// statement behind this reader selects deletions alone.
rows::StepOutcome<UnattributedDeletion, AppError> next_deletion(Statement& statement) {
    return rows::step_wrapped<UnattributedDeletion>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UnattributedDeletion deletion{read.text(0), read.text(1), read.text(2), read.text(3)};
        return read.finish(std::move(deletion));
    });
}

// Fills the same struct as next_deletion plus a fifth column, the change type. Its statements are
// not limited to deletions, so a caller has to look at that field before treating a row as one.
rows::StepOutcome<UnattributedDeletion, AppError> next_git_change(Statement& statement) {
    return rows::step_wrapped<UnattributedDeletion>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UnattributedDeletion change{read.text(0), read.text(1), read.text(2), read.text(3), read.text(4)};
        return read.finish(std::move(change));
    });
}

// The fifth column is the content id here, where next_git_change expects the change type. Both are
// text, so a statement paired with the wrong reader would still run and put one in place of the
// other.
rows::StepOutcome<UnattributedContent, AppError> next_content(Statement& statement) {
    return rows::step_wrapped<UnattributedContent>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UnattributedContent change{read.text(0), read.text(1), read.text(2), read.text(3), read.text(4)};
        return read.finish(std::move(change));
    });
}

// Three columns: id, path and the storing time. This is the one reader here whose time is not the
// heard time.
rows::StepOutcome<UncreditedCommitDeletion, AppError> next_commit_deletion(Statement& statement) {
    return rows::step_wrapped<UncreditedCommitDeletion>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UncreditedCommitDeletion deletion{read.text(0), read.text(1), read.text(2)};
        return read.finish(std::move(deletion));
    });
}

// Serves the statements bound to a single path, which is why no path column is read back.
rows::StepOutcome<UnattributedChange, AppError> next_unattributed(Statement& statement) {
    return rows::step_wrapped<UnattributedChange>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        UnattributedChange change{read.text(0), read.text(1), read.text(2)};
        return read.finish(std::move(change));
    });
}

// One class's working-tree changes of a path and content since a time: `statement` names the class.
Result<std::vector<UnattributedChange>> credited_changes_since(Connection& connection, std::string_view statement,
                                                               std::string_view project_id, std::string_view file_path,
                                                               std::string_view blob_oid, std::string_view since,
                                                               std::int64_t limit) {
    // The bound is compared with stored times as text, so it needs the same form. For example,
    // 12:00:00+02:00 and 10:00:00Z name one moment but sort apart as strings.
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    // Any statement passed in has to number its parameters in this order: ?1 project, ?2 path, ?3
    // content, ?4 since, ?5 limit.
    return rows::select_rows(connection, statement, next_unattributed, project_id, file_path, blob_oid, *bound, limit);
}

}  // namespace

// Read through the time index like git's changes: the recent rows are the few worth reading.
const std::string_view kProjectCreditedToUndoneWrite = KESTRUNE_PROJECT_CREDITED_TO_UNDONE_WRITE;
#undef KESTRUNE_PROJECT_CREDITED_TO_UNDONE_WRITE
#undef KESTRUNE_CREDITED_WRITE_UNDONE

// A content-bearing change credited to another session's shell call that had been reported before
// ?2, heard from ?2 to ?3. "+project_id" as in kGitChangesSince: the time index reads the few
// recent rows.
const std::string_view kOtherSessionsContentsHeardAfterTheirCall =
    "SELECT c.id, c.source, c.file_path, COALESCE(c.heard_at, c.timestamp), c.blob_oid FROM change_event c "
    "JOIN write_ledger w ON w.id = c.provenance_ref WHERE +c.project_id = ?1 AND c.timestamp >= ?2 "
    "AND COALESCE(c.heard_at, c.timestamp) BETWEEN ?2 AND ?3 AND c.provenance_class = 'agent_shell' "
    "AND c.git_commit_hash IS NULL AND c.change_type <> 'file_delete' AND c.blob_oid IS NOT NULL "
    "AND w.ts < ?2 AND w.session_id <> ?4 ORDER BY c.timestamp, c.rowid LIMIT ?5";

// "+project_id" as in kGitChangesSince: the time index reads the few recent rows.
const std::string_view kCreditedToOtherWholeTreeCalls =
    "SELECT c.id, c.source, c.file_path, COALESCE(c.heard_at, c.timestamp), c.change_type FROM change_event c "
    "WHERE +c.project_id = ?1 AND c.timestamp >= ?2 AND c.provenance_class = 'agent_shell' "
    "AND c.git_commit_hash IS NULL AND c.provenance_ref <> ?3 AND EXISTS (SELECT 1 FROM write_ledger_deletion d "
    "WHERE d.ledger_row_id = c.provenance_ref AND d.path = '.') ORDER BY c.timestamp, c.rowid LIMIT ?4";

// "+project_id" keeps the planner off the partial index, which holds every uncredited edit the
// project ever had: the recent rows of the time index are the few worth reading.
const std::string_view kUnattributedDeletionsSince =
    "SELECT id, source, file_path, COALESCE(heard_at, timestamp) FROM change_event WHERE +project_id = ?1 "
    "AND timestamp >= ?2 "
    "AND change_type = 'file_delete' AND provenance_class = 'human_unknown' AND git_commit_hash IS NULL "
    "ORDER BY timestamp, rowid LIMIT ?3";

// Unlike the shell and git variants below, its statement sets no condition on the commit hash, so
// uncredited changes that carry one are returned as well. Newest first: when more than `limit`
// rows match, the oldest are dropped.
Result<std::vector<UnattributedChange>> unattributed_changes_since(Connection& connection, std::string_view project_id,
                                                                   std::string_view file_path,
                                                                   std::string_view blob_oid, std::string_view since,
                                                                   std::int64_t limit) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, kUnattributedSince, next_unattributed, project_id, file_path, blob_oid, *bound,
                             limit);
}

// Newest first, working-tree changes of exactly this path and content. Its rows look the same as
// those of the uncredited read, so the caller has to remember which class it asked for.
Result<std::vector<UnattributedChange>> shell_credited_changes_since(Connection& connection,
                                                                     std::string_view project_id,
                                                                     std::string_view file_path,
                                                                     std::string_view blob_oid, std::string_view since,
                                                                     std::int64_t limit) {
    return credited_changes_since(connection, kShellCreditedSince, project_id, file_path, blob_oid, since, limit);
}

// The same read for changes credited to git itself that carry no commit hash.
Result<std::vector<UnattributedChange>> git_credited_changes_since(Connection& connection, std::string_view project_id,
                                                                   std::string_view file_path,
                                                                   std::string_view blob_oid, std::string_view since,
                                                                   std::int64_t limit) {
    return credited_changes_since(connection, kGitCreditedSince, project_id, file_path, blob_oid, since, limit);
}

Result<std::vector<UnattributedChange>> unattributed_path_changes_between(Connection& connection,
                                                                          std::string_view project_id,
                                                                          std::string_view file_path,
                                                                          std::string_view since,
                                                                          std::string_view until, std::int64_t limit,
                                                                          bool git_made_too) {
    // Both bounds are parsed before anything is read. A `since` later than `until` is no error:
    // BETWEEN then matches nothing and the result is empty.
    auto lower = canonical_timestamp("since", since);
    if (!lower) return fail(lower.error());
    auto upper = canonical_timestamp("until", until);
    if (!upper) return fail(upper.error());
    // The statement always has two places in its class list. Without git's changes the second
    // repeats 'human_unknown', which neither adds rows nor returns any twice.
    return rows::select_rows(connection, kUnattributedPathBetween, next_unattributed, project_id, file_path, *lower,
                             *upper, limit, git_made_too ? "vcs" : "human_unknown");
}

// Finds changes of one path whose credit no longer holds because the path changed again after the
// credited write and before them. Leaving out `blob_oid` accepts any content, and leaving out
// `until` sets no upper bound. `except_row` is a ledger row id, so changes already credited to
// that write are not returned.
Result<std::vector<UnattributedChange>> changes_credited_to_undone_writes(
    Connection& connection, std::string_view project_id, std::string_view file_path,
    std::optional<std::string_view> blob_oid, std::string_view since, std::optional<std::string_view> until,
    std::string_view except_row, std::int64_t limit) {
    auto lower = canonical_timestamp("since", since);
    if (!lower) return fail(lower.error());
    // Declared outside the block because the parsed text ends with it. Left unset, it is bound as
    // the missing upper bound that the statement tests for with IS NULL.
    std::optional<std::string> upper;
    if (until) {
        auto parsed = canonical_timestamp("until", *until);
        if (!parsed) return fail(parsed.error());
        upper = std::move(*parsed);
    }
    return rows::select_rows(connection, kCreditedToUndoneWrite, next_unattributed, project_id, file_path, blob_oid,
                             *lower, upper, except_row, limit);
}

namespace {
// A project's stored contents heard from `since` to `until` (?1 project, ?2 and ?3 the bounds, then
// `rest`) read by `sql`.
template <typename... Rest>
Result<std::vector<UnattributedContent>> contents_heard_between(Connection& connection, std::string_view sql,
                                                                std::string_view project_id, std::string_view since,
                                                                std::string_view until, const Rest&... rest) {
    // The first three parameters are fixed here and `rest` continues from ?4, so its order must
    // follow the statement's numbering: session then limit for the other sessions' read, the limit
    // alone for the uncredited one.
    auto lower = canonical_timestamp("since", since);
    if (!lower) return fail(lower.error());
    auto upper = canonical_timestamp("until", until);
    if (!upper) return fail(upper.error());
    return rows::select_rows(connection, sql, next_content, project_id, *lower, *upper, rest...);
}
}  // namespace

// `since` does two jobs: it opens the window for the change and must lie after the call's report.
// With `since` at 10:00:02, a change heard at 10:00:04 is returned if its call was reported at
// 10:00:00, but not if it was reported at 10:00:02 or later, or if the call belongs to
// `except_session`.
Result<std::vector<UnattributedContent>> other_sessions_contents_heard_after_their_call(
    Connection& connection, std::string_view project_id, std::string_view since, std::string_view until,
    std::string_view except_session, std::int64_t limit) {
    return contents_heard_between(connection, kOtherSessionsContentsHeardAfterTheirCall, project_id, since, until,
                                  except_session, limit);
}

// Content changes of any path that nobody is credited with, oldest first. The path and content id
// come back with each row, so a caller can match them against what it knows.
Result<std::vector<UnattributedContent>> unattributed_contents_heard_between(Connection& connection,
                                                                            std::string_view project_id,
                                                                            std::string_view since,
                                                                            std::string_view until,
                                                                            std::int64_t limit) {
    return contents_heard_between(connection, kUnattributedContentsBetween, project_id, since, until, limit);
}

namespace {
// A project's credited changes of any path since `since` (?1 project, ?2 bound, ?3 the reporting
// ledger row, ?4 limit) read by `sql`.
Result<std::vector<UnattributedDeletion>> credited_changes_since_except(Connection& connection, std::string_view sql,
                                                                        std::string_view project_id,
                                                                        std::string_view since,
                                                                        std::string_view except_row,
                                                                        std::int64_t limit) {
    // Both statements read through here number their parameters alike and select five columns
    // ending in the change type, as next_git_change needs.
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, sql, next_git_change, project_id, *bound, except_row, limit);
}
}  // namespace

// The project-wide form of changes_credited_to_undone_writes: the test for an undone write is the
// same, but there is no content filter and no upper bound. Each row must have a content id to
// match, so the returned struct's name does not mean that the change was a deletion.
Result<std::vector<UnattributedDeletion>> project_changes_credited_to_undone_writes(Connection& connection,
                                                                                    std::string_view project_id,
                                                                                    std::string_view since,
                                                                                    std::string_view except_row,
                                                                                    std::int64_t limit) {
    return credited_changes_since_except(connection, kProjectCreditedToUndoneWrite, project_id, since, except_row,
                                         limit);
}

// A call counts as whole-tree when its ledger row has a recorded deletion of the path '.'. The
// EXISTS test returns a change once however many such records there are. The bound is on the
// storing time only, so a row's heard time can lie before `since`.
Result<std::vector<UnattributedDeletion>> changes_credited_to_other_whole_tree_calls(Connection& connection,
                                                                                     std::string_view project_id,
                                                                                     std::string_view since,
                                                                                     std::string_view except_row,
                                                                                     std::int64_t limit) {
    return credited_changes_since_except(connection, kCreditedToOtherWholeTreeCalls, project_id, since, except_row,
                                         limit);
}

// Returns git's working-tree changes of every type, oldest first, so reaching the limit leaves out
// the newest ones. A caller that gets exactly `limit` rows cannot tell whether more exist.
Result<std::vector<UnattributedDeletion>> git_changes_since(Connection& connection, std::string_view project_id,
                                                            std::string_view since, std::int64_t limit) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, kGitChangesSince, next_git_change, project_id, *bound, limit);
}

// Working-tree deletions only; those that carry a commit hash are read by
// uncredited_commit_deletions_since. The change type of the returned rows is not filled from the
// database.
Result<std::vector<UnattributedDeletion>> unattributed_deletions_since(Connection& connection,
                                                                       std::string_view project_id,
                                                                       std::string_view since, std::int64_t limit) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, kUnattributedDeletionsSince, next_deletion, project_id, *bound, limit);
}

// The counterpart for commits: the hash must be present, and no session may be recorded on the
// row. The plus signs keep both project_id and session_id from being matched to an index, leaving
// the time range to drive the read. The time returned is the storing time, the same one that is
// bounded and sorted by, so no row carries a time before ?2.
const std::string_view kUncreditedCommitDeletionsSince =
    "SELECT id, file_path, timestamp FROM change_event WHERE +project_id = ?1 AND timestamp >= ?2 "
    "AND change_type = 'file_delete' AND provenance_class = 'human_unknown' AND +session_id IS NULL "
    "AND git_commit_hash IS NOT NULL ORDER BY timestamp, rowid LIMIT ?3";

// Oldest first, with rowid settling equal times, so deletions stored with the same time keep a
// stable order from one call to the next.
Result<std::vector<UncreditedCommitDeletion>> uncredited_commit_deletions_since(Connection& connection,
                                                                                std::string_view project_id,
                                                                                std::string_view since,
                                                                                std::int64_t limit) {
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    return rows::select_rows(connection, kUncreditedCommitDeletionsSince, next_commit_deletion, project_id, *bound, limit);
}

}  // namespace kestrune::db::queries
