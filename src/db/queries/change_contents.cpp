/*
 * Runs fixed SELECTs over change_event and turns their rows into the structs the callers use. A
 * row with a NULL git_commit_hash counts as a working-tree change and any other as a commit's file
 * row; apart from select_change_before, "newest" and "between" go by rowid, the order of storing,
 * and not by timestamp. Each public function binds its arguments in the order of the ?N numbers
 * and hands a step function to select_first_row (at most one result) or select_rows (a list). The
 * step functions read columns by position, so a SELECT list and its reader must change together.
 */
#include "db/queries/change_contents.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
// NULLIF turns a stored '' into NULL, so a blank content id reaches the caller as no id and cannot
// be taken for a real one.
constexpr std::string_view kSelectRefs =
    "SELECT project_id, timestamp, change_type, file_path, old_file_path, git_commit_hash, NULLIF(blob_oid, ''), "
    "file_path_raw FROM change_event WHERE id = ?1";
// Served by idx_change_event_unattributed (project_id, file_path, …).
constexpr std::string_view kSelectBefore =
    "SELECT change_type, NULLIF(blob_oid, '') FROM change_event "
    "WHERE project_id = ?1 AND file_path = ?2 AND timestamp < ?3 ORDER BY timestamp DESC, rowid DESC LIMIT 1";

// Sought through idx_change_event_slashed_path; the exact path is then compared as stored.
constexpr std::string_view kSelectLastWorktree =
    "SELECT change_type, NULLIF(blob_oid, '') FROM change_event "
    "WHERE replace(file_path, char(92), '/') = replace(?2, char(92), '/') AND project_id = ?1 AND file_path = ?2 "
    "AND git_commit_hash IS NULL ORDER BY rowid DESC LIMIT 1";

// Both the row and the path's last commit row are sought through idx_change_event_slashed_path.
constexpr std::string_view kWorktreeSinceCommit =
    "SELECT id, provenance_class, session_id, matched_task_id, provenance_ref, blob_oid, COALESCE(heard_at, timestamp) "
    "FROM change_event "
    "WHERE replace(file_path, char(92), '/') = ?2 AND project_id = ?1 AND git_commit_hash IS NULL "
    "AND rowid > COALESCE((SELECT MAX(rowid) FROM change_event WHERE replace(file_path, char(92), '/') = ?2 "
    "AND project_id = ?1 AND git_commit_hash IS NOT NULL AND git_commit_hash <> ?3), 0) "
    "AND (?4 IS NULL OR rowid < (SELECT rowid FROM change_event WHERE id = ?4)) AND (?5 IS NULL OR blob_oid = ?5) "
    "ORDER BY rowid DESC LIMIT 1";

// The path's newest working-tree change before `except_id` (`s`), the run of changes that left its
// content (`t` the first: a shell command's stash, or git itself; a rewrite the watcher heard of in
// two batches is two rows of one content), and the change before that run (`p`), when `p` left
// this content.
constexpr std::string_view kPutAwayBefore =
    "SELECT p.id, p.provenance_class, p.session_id, p.matched_task_id, p.provenance_ref, "
    "CASE WHEN t.provenance_class = 'agent_shell' THEN t.provenance_ref END "
    "FROM change_event s JOIN change_event p ON p.rowid = (SELECT q.rowid FROM change_event q "
    "WHERE q.project_id = s.project_id AND q.file_path = s.file_path AND q.git_commit_hash IS NULL "
    "AND q.rowid < s.rowid AND q.blob_oid IS NOT s.blob_oid ORDER BY q.rowid DESC LIMIT 1) "
    "JOIN change_event t ON t.rowid = (SELECT MIN(q.rowid) FROM change_event q WHERE q.project_id = s.project_id "
    "AND q.file_path = s.file_path AND q.git_commit_hash IS NULL AND q.rowid > p.rowid AND q.rowid <= s.rowid) "
    "WHERE s.rowid = (SELECT r.rowid FROM change_event r WHERE r.project_id = ?1 AND r.file_path = ?2 "
    "AND r.git_commit_hash IS NULL AND r.id <> ?4 ORDER BY r.rowid DESC LIMIT 1) "
    "AND ((t.provenance_class = 'agent_shell' AND t.provenance_ref IS NOT NULL) "
    "OR t.provenance_class = 'vcs') AND p.blob_oid = ?3";

// Keeps the same seven columns as kWorktreeSinceCommit because next_worktree_change reads both.
// Only the stored path is slash-folded, not ?2, so a path passed with backslashes matches nothing.
constexpr std::string_view kNewestWorktree =
    "SELECT id, provenance_class, session_id, matched_task_id, provenance_ref, blob_oid, COALESCE(heard_at, timestamp) "
    "FROM change_event "
    "WHERE replace(file_path, char(92), '/') = ?2 AND project_id = ?1 AND git_commit_hash IS NULL "
    "ORDER BY rowid DESC LIMIT 1";

// The commit rows `k` that took the working-tree change ?1 `c`, stamped as `stamped` says (of ?2
// and ?4); at most ?3.
#define KESTRUNE_COMMITS_TAKING_CHANGE(stamped)                                                                        \
    "SELECT k.id, k.timestamp, c.id, c.provenance_class, c.session_id, c.matched_task_id, c.provenance_ref, "        \
    "c.blob_oid, COALESCE(c.heard_at, c.timestamp), k.matched_task_id, k.git_commit_hash FROM change_event c JOIN "  \
    "change_event k ON k.project_id = c.project_id "                                                                  \
    "AND k.file_path = c.file_path AND k.git_commit_hash IS NOT NULL AND k.blob_oid = c.blob_oid AND " stamped         \
    " WHERE c.id = ?1 AND c.git_commit_hash IS NULL AND NOT EXISTS (SELECT 1 FROM change_event x "                    \
    "WHERE x.project_id = c.project_id AND x.file_path = c.file_path AND x.git_commit_hash IS NULL "                  \
    "AND x.rowid > min(k.rowid, c.rowid) AND x.rowid < max(k.rowid, c.rowid)) ORDER BY k.rowid LIMIT ?3"
// Here ?2 and ?4 are the two classes, ?3 being the limit inside the macro. For change row 10 and
// commit row 14, a working-tree row 12 of the same path rules the pair out, while another commit
// row at 12 does not. min and max make this hold when the commit was stored first, say at 8, where
// row 9 is looked at. A change with a NULL blob_oid joins no commit row, as NULL equals nothing.
constexpr std::string_view kCommitsTakingChange =
    KESTRUNE_COMMITS_TAKING_CHANGE("k.provenance_class IN (?2, ?4) AND k.session_id IS NULL");
// Here ?2 is a session and ?4 a reference. Both are tested with =, so a commit row lacking either
// one is not matched.
constexpr std::string_view kCommitsStampedAs =
    KESTRUNE_COMMITS_TAKING_CHANGE("k.session_id = ?2 AND k.provenance_ref = ?4");
#undef KESTRUNE_COMMITS_TAKING_CHANGE

// A row of the working-tree change columns (id, class, session, ticket, reference, blob, time).
rows::StepOutcome<WorktreeChange, AppError> next_worktree_change(Statement& statement) {
    return rows::step_wrapped<WorktreeChange>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // The braces fill the members in declaration order. Several neighbours are optional
        // strings, so swapping two indexes would still compile and put a ticket where a session
        // belongs.
        WorktreeChange change{r.text(0), r.text(1), r.optional_text(2), r.optional_text(3), r.optional_text(4),
                              r.optional_text(5), r.text(6)};
        return r.finish(std::move(change));
    });
}

rows::StepOutcome<ChangeContentRefs, AppError> next_refs(Statement& statement) {
    return rows::step_wrapped<ChangeContentRefs>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ChangeContentRefs refs;
        refs.project_id = r.text(0);
        refs.timestamp = r.text(1);
        refs.change_type = r.text(2);
        refs.file_path = r.text(3);
        refs.old_file_path = r.optional_text(4);
        refs.git_commit_hash = r.optional_text(5);
        refs.blob_oid = r.optional_text(6);
        // The insert binds this column as a Blob, so it is read as bytes and not as text.
        refs.file_path_raw = r.optional_bytes(7);
        return r.finish(std::move(refs));
    });
}

// Serves both kSelectBefore and kSelectLastWorktree, which select the same two columns.
rows::StepOutcome<EarlierChange, AppError> next_earlier(Statement& statement) {
    return rows::step_wrapped<EarlierChange>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        EarlierChange earlier{r.text(0), r.optional_text(1)};
        return r.finish(std::move(earlier));
    });
}
}  // namespace

Result<std::optional<ChangeContentRefs>> select_change_content_refs(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kSelectRefs, next_refs, id);
}

// Commit rows count here as well as working-tree ones. The comparison is strict: with rows stamped
// 10:00, 10:05 and 10:05 and `before` at 10:05, the 10:00 row is returned, so a change asked about
// with its own timestamp never finds itself. Among equal earlier stamps the row stored last wins.
Result<std::optional<EarlierChange>> select_change_before(Connection& connection, const std::string& project_id,
                                                          const std::string& file_path, const std::string& before) {
    return rows::select_first_row(connection, kSelectBefore, next_earlier, project_id, file_path, before);
}

// The slash-folded comparison only narrows the search; the row must also hold file_path exactly as
// passed, so the other slash spelling of the same path is not found.
Result<std::optional<EarlierChange>> select_last_worktree_change(Connection& connection, const std::string& project_id,
                                                               const std::string& file_path) {
    return rows::select_first_row(connection, kSelectLastWorktree, next_earlier, project_id, file_path);
}

// Say the path has commit A at row 5, a change at row 7 and commit B at row 9. Asked with B's
// hash, the newest other commit row is 5, so change 7 is returned; asked with a hash that is
// neither, the bound is 9 and nothing is. A path with no other commit row gets the bound 0, which
// lets all its working-tree rows through.
Result<std::optional<WorktreeChange>> worktree_change_since_last_commit(Connection& connection,
                                                                        const std::string& project_id,
                                                                        const std::string& path,
                                                                        const std::string& commit_hash,
                                                                        const std::optional<EarlierLeaving>& earlier) {
    // Both stay empty without `earlier` and bind as NULL, which switches off the ?4 and ?5
    // conditions. A before_id that names no row is different: its rowid lookup gives NULL, the
    // comparison is not true, and no change is found.
    std::optional<std::string> before_id, blob_oid;
    if (earlier) {
        before_id = earlier->before_id;
        blob_oid = earlier->blob_oid;
    }
    return rows::select_first_row(
        connection, kWorktreeSinceCommit,
        next_worktree_change,
        project_id, path, commit_hash, before_id, blob_oid);
}

// Take rows 4 (content A), 5 and 6 (both content B), with row 7 as except_id. Then s is 6, p is 4
// and t is 5, and asking for A returns row 4 if row 5 is a shell command's with a reference, or
// git's. Only the newest other change is tried as s; there is no search further back. IS NOT in
// the SQL matters when s has no blob id: with <> the comparison would be NULL and p would never be
// found.
Result<std::optional<PutAwayChange>> change_put_away_before(Connection& connection, const std::string& project_id,
                                                            const std::string& file_path, const std::string& blob_oid,
                                                            const std::string& except_id) {
    return rows::select_first_row(
        connection, kPutAwayBefore,
        [](Statement& statement) {
            return rows::step_wrapped<PutAwayChange>(statement, [](const Statement& row) {
                rows::RowReader r(row);
                // The two empty braces are blob_oid and heard_at, which the query does not select.
                // Callers must not read them from `before`; the content is the blob_oid they asked
                // with.
                PutAwayChange found{{r.text(0), r.text(1), r.optional_text(2), r.optional_text(3), r.optional_text(4), {}, {}},
                                    r.optional_text(5)};
                return r.finish(std::move(found));
            });
        },
        project_id, file_path, blob_oid, except_id);
}

// Has no lower bound from commits: with a change at row 7 and a commit at row 9 it still returns
// 7, where worktree_change_since_last_commit, asked with a different hash, returns none.
Result<std::optional<WorktreeChange>> newest_worktree_change(Connection& connection, const std::string& project_id,
                                                             const std::string& path) {
    return rows::select_first_row(
        connection, kNewestWorktree,
        next_worktree_change,
        project_id, path);
}

namespace {
// Columns 0, 1, 9 and 10 belong to the commit row and 2 to 8 to the change, in WorktreeChange's
// order. Two tickets are therefore in play: 5 is the change's and 9 the commit's. The join demands
// a commit hash, so column 10 is read as required.
rows::StepOutcome<CommitTakingChange, AppError> next_commit_taking_change(Statement& statement) {
    return rows::step_wrapped<CommitTakingChange>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        CommitTakingChange found{r.text(0), r.text(1),
                                 {r.text(2), r.text(3), r.optional_text(4), r.optional_text(5), r.optional_text(6),
                                  r.optional_text(7), r.text(8)},
                                 r.optional_text(9), r.text(10)};
        return r.finish(std::move(found));
    });
}
}  // namespace

// The limit is bound third, between the two classes, to match ?3. Rows come in storing order, so
// the limit keeps those stored first. The list is empty for an unknown id, for the id of a commit
// row, and for a change without a blob id.
Result<std::vector<CommitTakingChange>> commits_taking_change(Connection& connection, const std::string& change_event_id,
                                                              std::string_view unverified_class,
                                                              std::string_view others_class) {
    return rows::select_rows(connection, kCommitsTakingChange, next_commit_taking_change, change_event_id,
                             unverified_class, kMaxCommitsTakingChange, others_class);
}

// Takes the session and reference as they were before the correction; passing the new ones would
// miss the commit rows still carrying the old stamp.
Result<std::vector<CommitTakingChange>> commits_taking_change_stamped_as(Connection& connection,
                                                                         const std::string& change_event_id,
                                                                         const std::string& session_id,
                                                                         const std::string& provenance_ref) {
    return rows::select_rows(connection, kCommitsStampedAs, next_commit_taking_change, change_event_id, session_id,
                             kMaxCommitsTakingChange, provenance_ref);
}

}  // namespace kestrune::db::queries
