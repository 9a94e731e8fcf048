#include "db/queries/receipt_inputs_ticket.hpp"

#include <algorithm>

#include "db/connection.hpp"
#include "db/queries/receipt_inputs.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// A work intent of ticket ?3 covered `session` at `time` (both ends inclusive, an open intent has
// no end). The leading IN test is implied by the EXISTS; it lets the planner start from the
// ticket's intent sessions (with the project test written `+project_id`, so that no project-wide
// index looks cheaper) instead of scanning every row of the project.
std::string intent_clause(std::string_view session, std::string_view time) {
    const std::string s(session);
    const std::string t(time);
    return "(" + s + " IS NOT NULL AND " + s + " IN (SELECT wi.session_id FROM work_intent wi WHERE wi.task_id = ?3) " +
           "AND EXISTS (SELECT 1 FROM work_intent w WHERE w.task_id = ?3 AND w.session_id = " + s +
           " AND julianday(" + t + ") >= julianday(w.declared_at) AND (w.closed_at IS NULL OR julianday(" + t +
           ") <= julianday(w.closed_at))))";
}

std::string touch_sql(std::string_view column) {
    return "SELECT t." + std::string(column) +
           " FROM session_touch t WHERE +t.project_id = ?1 AND (julianday(t.ts) >= julianday(?2) OR "
           "replace(t.path, char(92), '/') IN (SELECT value FROM json_each(?6))) AND t.tool NOT IN (?4, ?5) AND " +
           intent_clause("t.session_id", "t.ts") + " ORDER BY t.ts, t.rowid";
}

const std::string& touch_session_sql() {
    static const std::string sql = touch_sql("session_id");
    return sql;
}
const std::string& touch_path_sql() {
    static const std::string sql = touch_sql("path");
    return sql;
}

// The ticket's own agent events, or events of a session an intent covered: two halves so that each
// is read through its own index (the ticket's events; the intent sessions' events, joined from the
// ticket's few intents). UNION keeps an event that both halves (or two intents) find once.
const std::string& change_session_sql() {
    static const std::string sql =
        "SELECT c.timestamp, c.rowid, c.session_id FROM change_event c WHERE c.project_id = ?1 AND "
        "c.session_id IS NOT NULL AND " + change_window_clause(2, 3, 7) +
        " AND c.matched_task_id = ?3 AND c.provenance_class IN (?4, ?5, ?6) "
        "UNION SELECT c.timestamp, c.rowid, c.session_id FROM work_intent w CROSS JOIN change_event c "
        "ON c.session_id = w.session_id WHERE w.task_id = ?3 AND +c.project_id = ?1 AND " +
        change_window_clause(2, 3, 7) +
        " AND julianday(c.timestamp) >= julianday(w.declared_at) AND (w.closed_at IS NULL OR "
        "julianday(c.timestamp) <= julianday(w.closed_at)) ORDER BY 1, 2";
    return sql;
}

constexpr std::string_view kChangeColumns =
    "c.rowid, c.file_path, c.old_file_path, c.change_type, c.git_commit_hash, c.commit_message, c.timestamp, "
    "c.diff_insertions, c.diff_deletions";

const std::string& agent_change_sql() {
    static const std::string sql = "SELECT " + std::string(kChangeColumns) +
                                   " FROM change_event c WHERE c.project_id = ?1 AND " + change_window_clause(2, 3, 8) +
                                   " AND c.matched_task_id = ?3 AND c.provenance_class IN (?5, ?6, ?7) "
                                   "ORDER BY c.timestamp DESC, c.rowid DESC LIMIT ?4";
    return sql;
}

const std::string& trailer_change_sql() {
    static const std::string sql = "SELECT " + std::string(kChangeColumns) +
                                   " FROM change_event c WHERE c.project_id = ?1 AND c.git_commit_hash = ?2 "
                                   "AND julianday(c.timestamp) >= julianday(?3) AND c.provenance_class = ?4 "
                                   "ORDER BY c.rowid";
    return sql;
}

constexpr std::string_view kTopologyRows =
    "SELECT kind, name, qualifier, source_file FROM topology_node_visible WHERE project_id = ?1 "
    "AND kind IN ('route','handler','table','ipc_command') AND source_file IS NOT NULL "
    "AND (julianday(created_at) >= julianday(?2) OR replace(source_file, char(92), '/') IN "
    "(SELECT value FROM json_each(?3))) ORDER BY kind, name, qualifier";

// Sought through idx_change_event_task_time (project, ticket, time).
constexpr std::string_view kCommittedByOthers =
    "SELECT DISTINCT replace(file_path, char(92), '/') FROM change_event WHERE project_id = ?1 "
    "AND matched_task_id = ?2 AND timestamp IS NOT NULL AND julianday(timestamp) >= julianday(?3) "
    "AND git_commit_hash IS NOT NULL AND provenance_class = ?4 "
    "AND git_commit_hash IN (SELECT value FROM json_each(?6)) ORDER BY 1 LIMIT ?5";

// Every change that may have thrown another actor's uncommitted work away for the ticket: its own
// shell commands' and file writes' changes in its window, and any change credited to no session
// heard while one of its shell calls ran (its start reported), which a command that runs git
// naming no path made (`make reset`, a script); each with the call that made it, the session whose
// call that is, whether it was only heard during the call, and whether its command may have put
// back what lay beneath the session's own earlier changes too (a shell command may: `git checkout
// --`; a file write of the Write or Edit tool leaves what it was given over its own last content).
// A change another session's call explains (its own `rm` while this ticket's tests ran) is that
// session's.
constexpr std::string_view kDiscardingChanges =
    "discarding(top, command, actor, heard, through_own) AS ("
    "SELECT c.rowid, c.provenance_ref, c.session_id, 0, c.provenance_class = ?4 FROM change_event c "
    "WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.timestamp IS NOT NULL "
    "AND julianday(c.timestamp) >= julianday(?3) AND c.git_commit_hash IS NULL AND c.provenance_class IN (?4, ?5) "
    "UNION ALL SELECT c.rowid, w.id, w.session_id, 1, 1 FROM write_ledger w JOIN change_event c "
    "ON c.project_id = w.project_id AND julianday(COALESCE(c.heard_at, c.timestamp)) "
    "BETWEEN julianday(w.ts) - w.duration_ms / 86400000.0 AND julianday(w.ts) "
    "WHERE w.project_id = ?1 AND w.task_id_at_call = ?2 AND w.kind = 'shell' AND w.duration_ms IS NOT NULL "
    "AND julianday(w.ts) >= julianday(?3) AND c.git_commit_hash IS NULL AND c.session_id IS NULL AND c.timestamp IS NOT NULL)";

// The uncommitted changes of the file beneath each discarding change, the nearest first: down to
// the last commit of the file, or to the change that left the content the discarding change left
// (what lies beneath it was gone from the file before), or, for a file write, to the session's
// own earlier change; at most ?6 deep. The file and what the change left ride along, so that each
// step down is one seek of the file's rows.
constexpr std::string_view kLayersBeneath =
    "layer(top, command, actor, heard, through_own, file, left_blob, below, depth) AS ("
    "SELECT d.top, d.command, d.actor, d.heard, d.through_own, c.file_path, c.blob_oid, "
    "(SELECT q.rowid FROM change_event q WHERE q.project_id = c.project_id AND q.file_path = c.file_path "
    "AND q.rowid < c.rowid ORDER BY q.rowid DESC LIMIT 1), 1 FROM discarding d JOIN change_event c ON c.rowid = d.top "
    "UNION ALL SELECT l.top, l.command, l.actor, l.heard, l.through_own, l.file, l.left_blob, "
    "(SELECT q.rowid FROM change_event q WHERE q.project_id = ?1 AND q.file_path = l.file AND q.rowid < r.rowid "
    "ORDER BY q.rowid DESC LIMIT 1), l.depth + 1 FROM layer l JOIN change_event r ON r.rowid = l.below "
    "WHERE l.depth < ?6 AND r.git_commit_hash IS NULL AND r.blob_oid IS NOT l.left_blob "
    "AND (l.through_own OR r.session_id IS NOT l.actor))";

// The content of the row of the file right before row `rowid` (none: no row, or absent).
std::string blob_before(std::string_view rowid) {
    const std::string r(rowid);
    return "(SELECT q.blob_oid FROM change_event q WHERE q.project_id = c.project_id AND q.file_path = c.file_path "
           "AND q.rowid < " + r + " ORDER BY q.rowid DESC LIMIT 1)";
}

// Each uncommitted change `r` of another actor (`owner`: a condition on `r` and the layer `l`)
// beneath a discarding change `c` that left other content, with `ticket` as its ticket column, as
// a discard candidate: what `c` left, what `r` left and what the file held before it, and what the
// file held right before `c`. One that a later change of the path brought back, or the content
// right before `c` with it (a `git stash pop`), is no longer discarded.
std::string layers_sql(std::string_view owner, std::string_view ticket) {
    return "WITH RECURSIVE " + std::string(kDiscardingChanges) + ", " + std::string(kLayersBeneath) +
           " SELECT replace(c.file_path, char(92), '/') AS path, " + std::string(ticket) +
           ", c.rowid, c.change_type, c.blob_oid, l.command, c.timestamp, r.blob_oid, " + blob_before("r.rowid") +
           ", r.timestamp, " + blob_before("c.rowid") + ", l.depth, l.heard "
           "FROM layer l JOIN change_event c ON c.rowid = l.top JOIN change_event r ON r.rowid = l.below "
           "WHERE r.git_commit_hash IS NULL AND r.blob_oid IS NOT c.blob_oid AND " + std::string(owner) +
           " AND NOT EXISTS (SELECT 1 FROM change_event b WHERE b.project_id = c.project_id "
           "AND b.file_path = c.file_path AND b.git_commit_hash IS NULL AND b.rowid > c.rowid "
           "AND b.blob_oid IN (r.blob_oid, " + blob_before("c.rowid") + "))";
}

// The developer's change: nobody's, of the work tree (git's verdict without a commit is the
// developer's line staged at once, `printf >> f && git add f`).
const std::string& developer_layers_sql() {
    static const std::string sql = layers_sql(
        "(r.provenance_class = 'human_unknown' OR (r.provenance_class = 'vcs' AND r.provenance_ref IS NULL))", "''");
    return sql;
}

// Another agent session's change, with that work's ticket (empty: none).
const std::string& session_layers_sql() {
    static const std::string sql = layers_sql(
        "r.session_id IS NOT NULL AND r.provenance_class IN (?4, ?5) AND r.session_id IS NOT l.actor",
        "COALESCE(r.matched_task_id, '')");
    return sql;
}

// A candidates query's rows by path (then ticket) and row, at most the bound given as the value
// after the query's own; and every path it finds, for what the bound left out.
std::string bounded_listing(std::string_view body, std::string_view order, int bound_parameter) {
    return std::string(body) + " ORDER BY " + std::string(order) + " LIMIT ?" + std::to_string(bound_parameter);
}
std::string every_path(std::string_view body) {
    return "SELECT DISTINCT path FROM (" + std::string(body) + ") ORDER BY 1";
}

constexpr std::string_view kCommitsRecordedAfter =
    "SELECT DISTINCT git_commit_hash FROM change_event WHERE project_id = ?1 AND rowid > ?2 "
    "AND git_commit_hash IS NOT NULL ORDER BY 1";

rows::StepOutcome<DiscardCandidate, AppError> next_discard_candidate(Statement& statement) {
    return rows::step_wrapped<DiscardCandidate>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        DiscardCandidate found{read.text(0),          read.text(1),          read.integer(2),
                               read.text(3),          read.optional_text(4), read.optional_text(5),
                               read.text(6),          read.optional_text(7), read.optional_text(8),
                               read.text(9),          read.optional_text(10), read.integer(11),
                               read.integer(12) != 0};
        return read.finish(std::move(found));
    });
}

// The candidates of one query, at most `limit`; when the bound cut the listing, also the paths
// past it that no listed row names.
template <typename... Args>
Result<DiscardCandidates> bounded_candidates(Connection& connection, const std::string& listing,
                                             const std::string& paths, std::int64_t limit, const Args&... args) {
    auto listed = rows::select_rows(connection, listing, next_discard_candidate, args..., limit);
    if (!listed) return fail(listed.error());
    DiscardCandidates found{std::move(*listed), {}};
    if (static_cast<std::int64_t>(found.rows.size()) < limit) return found;
    auto every = rows::select_rows(connection, paths, rows::next_text_row_wrapped, args...);
    if (!every) return fail(every.error());
    for (auto& path : *every) {
        const bool named = std::any_of(found.rows.begin(), found.rows.end(),
                                       [&](const DiscardCandidate& row) { return row.path == path; });
        if (!named) found.paths_past_limit.push_back(std::move(path));
    }
    return found;
}

// A commit's file recorded after one of the ticket's own changes of it, whoever committed it.
constexpr std::string_view kCommittedAfterWork =
    "SELECT DISTINCT replace(c.file_path, char(92), '/') FROM change_event c WHERE c.project_id = ?1 "
    "AND c.matched_task_id = ?2 AND c.timestamp IS NOT NULL AND julianday(c.timestamp) >= julianday(?3) "
    "AND c.git_commit_hash IS NULL AND c.provenance_class IN (?4, ?5, ?6) "
    "AND EXISTS (SELECT 1 FROM change_event k WHERE k.project_id = c.project_id AND k.file_path = c.file_path "
    "AND k.git_commit_hash IS NOT NULL AND k.rowid > c.rowid) ORDER BY 1 LIMIT ?7";

// What each file of the ticket held before the ticket's first change of it in its window: the
// content of the row before that change (none: nothing recorded, or absent).
constexpr std::string_view kContentBeforeWork =
    "SELECT replace(c.file_path, char(92), '/'), (SELECT p.blob_oid FROM change_event p WHERE p.project_id = c.project_id "
    "AND p.file_path = c.file_path AND p.rowid < c.rowid ORDER BY p.rowid DESC LIMIT 1) FROM change_event c "
    "WHERE c.project_id = ?1 AND c.matched_task_id = ?2 AND c.timestamp IS NOT NULL "
    "AND julianday(c.timestamp) >= julianday(?3) AND c.git_commit_hash IS NULL AND c.provenance_class IN (?4, ?5, ?6) "
    "AND NOT EXISTS (SELECT 1 FROM change_event f WHERE f.project_id = c.project_id AND f.file_path = c.file_path "
    "AND f.rowid < c.rowid AND f.matched_task_id = ?2 AND f.timestamp IS NOT NULL "
    "AND julianday(f.timestamp) >= julianday(?3) AND f.git_commit_hash IS NULL AND f.provenance_class IN (?4, ?5, ?6)) "
    "ORDER BY 1 LIMIT ?7";

rows::StepOutcome<PathBlob, AppError> next_path_blob(Statement& statement) {
    return rows::step_wrapped<PathBlob>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        PathBlob found{read.text(0), read.optional_text(1)};
        return read.finish(std::move(found));
    });
}

// Files of the ticket's commits that carry another session's work (stamped with that session, for
// its ticket or for none).
constexpr std::string_view kCommittedOfOtherSessions =
    "SELECT DISTINCT replace(o.file_path, char(92), '/'), COALESCE(o.matched_task_id, '') FROM change_event o "
    "WHERE o.project_id = ?1 AND o.git_commit_hash IN (SELECT value FROM json_each(?7)) "
    "AND o.timestamp IS NOT NULL AND julianday(o.timestamp) >= julianday(?3) "
    "AND o.session_id IS NOT NULL AND o.provenance_class IN (?4, ?5) "
    "AND (o.matched_task_id IS NULL OR o.matched_task_id <> ?2) ORDER BY 1, 2 LIMIT ?6";


rows::StepOutcome<PathTicket, AppError> next_path_ticket(Statement& statement) {
    return rows::step_wrapped<PathTicket>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        PathTicket found{read.text(0), read.text(1)};
        return read.finish(std::move(found));
    });
}

constexpr std::string_view kHumanComments =
    "SELECT body FROM task_comment WHERE task_id = ?1 AND author_kind = 'human' ORDER BY created_at, rowid";

constexpr std::string_view kOtherLatestTouched =
    "SELECT r.touched_json FROM ticket_receipt r WHERE r.project_id = ?1 AND r.task_id <> ?2 "
    "AND r.rowid = (SELECT l.rowid FROM ticket_receipt l WHERE l.task_id = r.task_id "
    "ORDER BY l.built_at DESC, l.rowid DESC LIMIT 1) "
    "ORDER BY r.built_at DESC, r.rowid DESC LIMIT ?3";

rows::StepOutcome<TicketChangeRow, AppError> next_ticket_change_row(Statement& stmt) {
    return rows::step_wrapped<TicketChangeRow>(stmt, [](const Statement& r) {
        rows::RowReader read(r);
        TicketChangeRow row{read.integer(0),       read.text(1),          read.optional_text(2),
                            read.text(3),          read.optional_text(4), read.optional_text(5),
                            read.text(6),          read.optional_integer(7), read.optional_integer(8)};
        return read.finish(std::move(row));
    });
}

}  // namespace

Result<std::vector<std::string>> touch_column_rows(Connection& connection, TouchColumn column,
                                                   const std::string& project_id, const std::string& task_id,
                                                   const std::string& window_start, const std::string& moved_in_json) {
    const std::string& sql = column == TouchColumn::SessionId ? touch_session_sql() : touch_path_sql();
    return rows::select_rows(connection, sql, rows::next_text_row_wrapped, project_id, window_start, task_id,
                             kShellToolBash, kShellToolGemini, moved_in_json);
}

Result<std::vector<std::string>> change_event_session_rows(Connection& connection, const std::string& project_id,
                                                           const std::string& task_id, const std::string& window_start,
                                                           const std::string& moved_in_json) {
    return rows::select_rows(connection, change_session_sql(), [](Statement& stmt) {
        return rows::step_wrapped<std::string>(stmt, [](const Statement& r) { return rows::read_text(r, 2); });
    }, project_id, window_start, task_id, "agent", "agent_shell", "trailer", moved_in_json);
}

Result<std::vector<TicketChangeRow>> ticket_agent_change_rows(Connection& connection, const std::string& project_id,
                                                              const std::string& task_id,
                                                              const std::string& window_start,
                                                              const std::string& moved_in_json, std::int64_t limit) {
    return rows::select_rows(connection, agent_change_sql(), next_ticket_change_row, project_id, window_start, task_id,
                             limit, "agent", "agent_shell", "trailer", moved_in_json);
}

Result<std::vector<TicketChangeRow>> commit_trailer_change_rows(Connection& connection, const std::string& project_id,
                                                                const std::string& commit_hash,
                                                                const std::string& window_start) {
    return rows::select_rows(connection, trailer_change_sql(), next_ticket_change_row, project_id, commit_hash,
                             window_start, "trailer");
}

Result<std::vector<std::string>> committed_paths_of_other_actors(Connection& connection, const std::string& project_id,
                                                                 const std::string& task_id,
                                                                 const std::string& window_start,
                                                                 const std::string& ticket_commits_json,
                                                                 std::int64_t limit) {
    return rows::select_rows(connection, kCommittedByOthers, rows::next_text_row_wrapped, project_id, task_id,
                             window_start, "human_unknown", limit, ticket_commits_json);
}

Result<DiscardCandidates> discard_candidates_of_the_developer(Connection& connection, const std::string& project_id,
                                                              const std::string& task_id,
                                                              const std::string& window_start, std::int64_t max_depth,
                                                              std::int64_t limit) {
    static const std::string listing = bounded_listing(developer_layers_sql(), "1, 3, 12", 7);
    static const std::string paths = every_path(developer_layers_sql());
    return bounded_candidates(connection, listing, paths, limit, project_id, task_id, window_start, "agent_shell",
                              "agent", max_depth);
}

Result<DiscardCandidates> discard_candidates_of_other_sessions(Connection& connection, const std::string& project_id,
                                                               const std::string& task_id,
                                                               const std::string& window_start, std::int64_t max_depth,
                                                               std::int64_t limit) {
    static const std::string listing = bounded_listing(session_layers_sql(), "1, 2, 3, 12", 7);
    static const std::string paths = every_path(session_layers_sql());
    return bounded_candidates(connection, listing, paths, limit, project_id, task_id, window_start, "agent_shell",
                              "agent", max_depth);
}

Result<std::vector<std::string>> commits_recorded_after(Connection& connection, const std::string& project_id,
                                                        std::int64_t rowid) {
    return rows::select_rows(connection, kCommitsRecordedAfter, rows::next_text_row_wrapped, project_id, rowid);
}

Result<std::vector<std::string>> paths_committed_after_work(Connection& connection, const std::string& project_id,
                                                            const std::string& task_id, const std::string& window_start,
                                                            std::int64_t limit) {
    return rows::select_rows(connection, kCommittedAfterWork, rows::next_text_row_wrapped, project_id, task_id,
                             window_start, "agent", "agent_shell", "trailer", limit);
}

Result<std::vector<PathBlob>> content_before_work(Connection& connection, const std::string& project_id,
                                                  const std::string& task_id, const std::string& window_start,
                                                  std::int64_t limit) {
    return rows::select_rows(connection, kContentBeforeWork, next_path_blob, project_id, task_id, window_start, "agent",
                             "agent_shell", "trailer", limit);
}

Result<std::vector<PathTicket>> committed_paths_of_other_sessions(Connection& connection, const std::string& project_id,
                                                                  const std::string& task_id,
                                                                  const std::string& window_start,
                                                                  const std::string& ticket_commits_json,
                                                                  std::int64_t limit) {
    return rows::select_rows(connection, kCommittedOfOtherSessions, next_path_ticket, project_id, task_id, window_start,
                             "agent", "agent_shell", limit, ticket_commits_json);
}

Result<std::vector<TopologyNodeFileRow>> window_topology_rows(Connection& connection, const std::string& project_id,
                                                              const std::string& window_start,
                                                              const std::string& moved_in_json) {
    return rows::select_rows(connection, kTopologyRows, [](Statement& stmt) {
        return rows::step_wrapped<TopologyNodeFileRow>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            TopologyNodeFileRow row{read.text(0), read.text(1), read.optional_text(2), read.text(3)};
            return read.finish(std::move(row));
        });
    }, project_id, window_start, moved_in_json);
}

Result<std::vector<std::string>> human_comment_bodies(Connection& connection, const std::string& task_id) {
    return rows::select_rows(connection, kHumanComments, rows::next_text_row_wrapped, task_id);
}

Result<std::vector<std::string>> other_tickets_latest_touched_json(Connection& connection,
                                                                   const std::string& project_id,
                                                                   const std::string& task_id, std::int64_t limit) {
    return rows::select_rows(connection, kOtherLatestTouched, rows::next_text_row_wrapped, project_id, task_id, limit);
}

}  // namespace kestrune::db::queries
