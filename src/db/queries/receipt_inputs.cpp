/*
 * Runs bounded SELECTs over change events and the tables joined to them, and turns the rows into
 * the vectors and structs that receipts and moves work with. Values are bound by position, so the
 * argument order in a select_rows call has to agree with the ?n numbers in its SQL text.
 * window_path_provenance first calls confirmed_moved_in_paths and hands its JSON text to the
 * condition written by change_window_clause, which lets moved files count from before the window.
 * Two reads fetch one row beyond their cap to report truncation; the other capped reads stop at
 * their LIMIT without a sign. The one thing kept between calls is an SQL text built on first use.
 */
#include "db/queries/receipt_inputs.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

// Every slashed-path expression below is spelt `replace(<col>, char(92), '/')` exactly, the form
// of the expression indexes on change_event, so the planner can seek them. The database keeps no
// statistics, so without help the planner takes any project_id index as the cheapest: a leading
// `+` (on project_id, on a term that would seek the wrong index, or on a result column that an index
// could deliver in order) and CROSS JOIN (fixing the join order) keep each read on the index that
// bounds it.

constexpr std::string_view kMovedIn =
    "SELECT DISTINCT replace(path, char(92), '/') FROM pending_move "
    "WHERE project_id = ?1 AND to_task_id = ?2 AND status = 'confirmed'";

// Joins each commit event to the ledger row named by its provenance_ref and compares two tickets:
// the one the event is matched to (?2) and the one active at the call. An event matched to T1
// whose ledger row says T2 is returned as (path, T2). A ledger row without a ticket is left out,
// as is an event without a ledger row, since the join is an inner one.
constexpr std::string_view kAgentWritesForOtherTickets =
    "SELECT DISTINCT +replace(c.file_path, char(92), '/'), w.task_id_at_call "
    "FROM change_event c JOIN write_ledger w ON w.id = c.provenance_ref AND w.project_id = c.project_id "
    "WHERE c.project_id = ?1 AND c.source = 'git_commit' AND c.matched_task_id = ?2 "
    "AND c.provenance_class = ?3 AND julianday(c.timestamp) >= julianday(?4) "
    "AND w.task_id_at_call IS NOT NULL AND w.task_id_at_call <> ?2 AND w.bound_by_confirmation IS NULL "
    "AND c.git_commit_hash IN (SELECT value FROM json_each(?6)) ORDER BY 1, 2 LIMIT ?5";

// The commit-message LIKE test is a separate text: without a ticket token it is left out, since a
// NUL pattern ends SQLite's LIKE at once and would match every empty message.
#define KESTRUNE_NAMING_HEAD                                                                               \
    "SELECT git_commit_hash, MIN(commit_message), MIN(timestamp) FROM change_event "                      \
    "WHERE project_id = ?1 AND git_commit_hash IS NOT NULL AND commit_message IS NOT NULL "              \
    "AND julianday(timestamp) >= julianday(?2) AND (?6 OR matched_task_id IS NULL OR matched_task_id <> ?3) "
// Grouping folds the change events of one commit into one row, so LIMIT counts commits and not
// files. Newest first makes the limit drop the oldest commits, and the hash settles ties so that
// the same commits survive the cut on every run.
#define KESTRUNE_NAMING_TAIL "GROUP BY git_commit_hash ORDER BY MIN(timestamp) DESC, git_commit_hash LIMIT ?5"
// A true ?6 satisfies the whole ticket test in the head, so commits already matched to the ticket
// come back too; when it is false, only commit events matched to another ticket or to none remain.
constexpr std::string_view kNamingWithToken =
    KESTRUNE_NAMING_HEAD "AND (commit_message LIKE ?4 OR instr(commit_message, ?3) > 0) " KESTRUNE_NAMING_TAIL;
// This text does not use ?4, but its highest parameter is still ?6, so the same bind list fits
// both texts and the numbers must stay as they are.
constexpr std::string_view kNamingWithoutToken =
    KESTRUNE_NAMING_HEAD "AND instr(commit_message, ?3) > 0 " KESTRUNE_NAMING_TAIL;
#undef KESTRUNE_NAMING_HEAD
#undef KESTRUNE_NAMING_TAIL

// Goes from the ticket (me) to its own agent-class events (c), then to commit events with the same
// blob (s). Parameters ?3, ?4 and ?5 are agent, agent_shell and trailer; the peer test takes ?5
// and ?3 only, so a peer event of class agent_shell never counts. The phases are compared with
// `=`, so a ticket whose phase is NULL gets no rows. Two tickets that left the same content at
// different paths do not match either.
constexpr std::string_view kSameBlobRows =
    "SELECT DISTINCT +replace(c.file_path, char(92), '/'), c.blob_oid, s.matched_task_id, st.name, "
    "s.provenance_class, s.commit_message "
    "FROM task me CROSS JOIN change_event c "
    "CROSS JOIN change_event s ON s.project_id = c.project_id AND s.blob_oid = c.blob_oid "
    "JOIN task st ON st.id = s.matched_task_id "
    "WHERE me.id = ?2 AND c.project_id = ?1 AND c.matched_task_id = ?2 "
    "AND c.provenance_class IN (?3, ?4, ?5) AND julianday(c.timestamp) >= julianday(?6) "
    "AND c.blob_oid IS NOT NULL AND c.blob_oid NOT IN (?7, ?8) "
    "AND s.source = 'git_commit' AND s.provenance_class IN (?5, ?3) "
    "AND +s.matched_task_id IS NOT NULL AND s.matched_task_id <> ?2 "
    "AND st.phase_id = me.phase_id "
    "AND +replace(s.file_path, char(92), '/') = replace(c.file_path, char(92), '/') "
    "ORDER BY 1, 3, 2 LIMIT ?9";

// Starts from the single event ?1, so an event that is unknown, belongs to another project or has
// no blob gives an empty list. Unlike kSameBlobRows it sets no time window and does not require
// the peer event to come from a commit. The ticket is taken from ?3 and not from the event's own
// match.
constexpr std::string_view kSameBlobPeerTickets =
    "SELECT DISTINCT p.matched_task_id FROM change_event e "
    "CROSS JOIN change_event p ON p.project_id = e.project_id AND p.blob_oid = e.blob_oid "
    "JOIN task pt ON pt.id = p.matched_task_id "
    "JOIN task xt ON xt.id = ?3 "
    "WHERE e.id = ?1 AND e.project_id = ?2 AND e.blob_oid IS NOT NULL AND e.blob_oid NOT IN (?7, ?8) "
    "AND +p.matched_task_id IS NOT NULL AND +p.matched_task_id <> ?3 AND p.provenance_class IN (?4, ?5, ?6) "
    "AND pt.phase_id = xt.phase_id AND pt.status IN ('review', 'done') "
    "AND +replace(p.file_path, char(92), '/') = replace(e.file_path, char(92), '/') "
    "ORDER BY +p.matched_task_id LIMIT ?9";

// The text is put together at run time because change_window_clause returns a string; the
// function-local static builds it once and the returned reference stays valid for later calls.
const std::string& path_provenance_sql() {
    // The window clause gets ?2 as the window start, ?6 as the ticket and ?5 as the moved-in
    // paths, while ?3 holds the paths asked about. Both conditions must hold: an event from before
    // the window needs a moved-in path as well as a requested one. Sorting by time and then rowid,
    // both descending, makes the LIMIT cut off the oldest events.
    static const std::string sql =
        "SELECT replace(c.file_path, char(92), '/'), replace(c.old_file_path, char(92), '/'), c.provenance_class, "
        "c.matched_task_id FROM change_event c WHERE +c.project_id = ?1 AND " +
        change_window_clause(2, 6, 5) +
        " AND (replace(c.file_path, char(92), '/') IN (SELECT value FROM json_each(?3)) "
        "OR (c.old_file_path IS NOT NULL AND replace(c.old_file_path, char(92), '/') IN "
        "(SELECT value FROM json_each(?3)))) "
        "ORDER BY c.timestamp DESC, c.rowid DESC LIMIT ?4";
    return sql;
}

// The same three classes are bound as literals by the same-blob reads below, so a new agent class
// has to be added there as well. A class not listed here still appears in by_class but never in
// the foreign list.
bool is_agent_class(std::string_view provenance_class) {
    return provenance_class == "agent" || provenance_class == "agent_shell" || provenance_class == "trailer";
}

// An empty vector gives `[]`, over which json_each yields no rows, so an IN test against it
// matches nothing and needs no separate SQL text.
std::string json_text_array(const std::vector<std::string>& texts) {
    util::json::Writer writer;
    writer.begin_array();
    for (const std::string& text : texts) writer.value(text);
    writer.end_array();
    return writer.take();
}

}  // namespace

Result<std::string> confirmed_moved_in_paths(Connection& connection, const std::string& project_id,
                                             const std::string& task_id) {
    auto paths = rows::select_rows(connection, kMovedIn, rows::next_text_row_wrapped, project_id, task_id);
    if (!paths) return fail(paths.error());
    return json_text_array(*paths);
}

// Called with (2, 6, 5), it compares the time with ?2, the ticket with ?6 and looks the paths up
// in json_each(?5). The text names the table by the alias `c`, which the surrounding query must
// use for change_event. Only the numbers enter the text; the values stay bound.
std::string change_window_clause(int window_param, int task_param, int paths_param) {
    const std::string w = std::to_string(window_param);
    const std::string t = std::to_string(task_param);
    const std::string m = std::to_string(paths_param);
    // The outer parentheses keep the OR together: without them, a following AND in the caller's
    // query would bind to the second half alone, and events inside the window would escape the
    // caller's other conditions.
    return "(julianday(c.timestamp) >= julianday(?" + w + ") OR (c.matched_task_id = ?" + t +
           " AND (replace(c.file_path, char(92), '/') IN (SELECT value FROM json_each(?" + m +
           ")) OR replace(COALESCE(c.old_file_path, ''), char(92), '/') IN (SELECT value FROM json_each(?" + m +
           ")))))";
}

// Reads the matching events newest first, then sorts them in memory: every hit goes under its
// provenance class, and agent-class hits that do not belong to the ticket also go into the foreign
// list. A failure in either read ends the call with that error and no partial result.
Result<PathProvenance> window_path_provenance(Connection& connection, const std::string& project_id,
                                              const std::string& task_id, const std::string& window_start,
                                              const std::vector<std::string>& paths) {
    PathProvenance result;
    if (paths.empty()) return result;
    const std::string paths_json = json_text_array(paths);
    auto moved_in = confirmed_moved_in_paths(connection, project_id, task_id);
    if (!moved_in) return fail(moved_in.error());

    struct Row {
        std::string path;
        std::optional<std::string> old_path;
        std::string provenance_class;
        std::optional<std::string> task_id;
    };
    // The bind order is project ?1, window start ?2, requested paths ?3, row limit ?4, moved-in
    // paths ?5 and ticket ?6, as path_provenance_sql numbers them.
    auto rows = rows::select_rows(connection, path_provenance_sql(), [](Statement& stmt) {
        return rows::step_wrapped<Row>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            Row row{read.text(0), read.optional_text(1), read.text(2), read.optional_text(3)};
            return read.finish(std::move(row));
        });
    }, project_id, window_start, paths_json, kProvenanceRowCap + 1, *moved_in, task_id);
    if (!rows) return fail(rows.error());

    // The query asks for 20001 rows, so a full 20000 is not mistaken for a cut. If the extra row
    // arrives, the flag is set and that row, the oldest one read, is dropped.
    result.truncated = rows->size() > static_cast<std::size_t>(kProvenanceRowCap);
    if (result.truncated) rows->resize(static_cast<std::size_t>(kProvenanceRowCap));

    // The views point into the caller's `paths`, which outlives this set.
    const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
    std::map<std::string, std::set<std::string>> by_class;
    std::set<ForeignProvenancePath> foreign;
    auto take = [&](const Row& row, const std::string& candidate) {
        // SQL accepts a row when either of its two paths was requested, so the other one may be a
        // path nobody asked for and has to be filtered out here.
        if (!wanted.contains(candidate)) return;
        // An absent ticket also compares unequal to task_id. For ticket T1, an agent event matched
        // to T2 or to none is foreign, and one matched to T1 is not.
        if (is_agent_class(row.provenance_class) && row.task_id != task_id) {
            foreign.insert(ForeignProvenancePath{candidate, row.task_id});
        }
        by_class[row.provenance_class].insert(candidate);
    };
    for (const Row& row : *rows) {
        take(row, row.path);
        // A rename counts for both names: an event from a.c to b.c credits each of them that was
        // requested.
        if (row.old_path) take(row, *row.old_path);
    }
    for (auto& [provenance_class, class_paths] : by_class) {
        result.by_class.emplace(provenance_class, std::vector<std::string>(class_paths.begin(), class_paths.end()));
    }
    // The set has already removed duplicates and ordered the entries by path, then ticket.
    result.foreign.assign(foreign.begin(), foreign.end());
    return result;
}

// Passes the hash list as ?6, after the limit in ?5. With `[]` as the list no commit qualifies and
// the result is empty.
Result<std::vector<PathTicket>> agent_writes_for_other_tickets(Connection& connection, const std::string& project_id,
                                                               const std::string& task_id,
                                                               const std::string& window_start,
                                                               const std::string& ticket_commits_json) {
    return rows::select_rows(connection, kAgentWritesForOtherTickets, [](Statement& stmt) {
        return rows::step_wrapped<PathTicket>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            PathTicket row{read.text(0), read.text(1)};
            return read.finish(std::move(row));
        });
    }, project_id, task_id, "agent", window_start, kOtherTicketWriteCap, ticket_commits_json);
}

// Fetches up to one commit more than wanted, newest first, cuts the surplus and only then turns
// the list round. With a limit of 2 and commits A, B, C from old to new, it reads C, B, A, drops
// A, sets truncated and returns B, C.
Result<NamingCommitRows> commit_rows_naming_ticket(Connection& connection, const std::string& project_id,
                                                   const std::string& task_id,
                                                   const std::optional<std::string>& token,
                                                   const std::string& window_start, std::int64_t limit,
                                                   bool with_matched_rows) {
    NamingCommitRows result;
    // SQLite takes a negative LIMIT as no limit, so negative values become 0. The read then still
    // fetches one row, which tells whether anything matched: the list comes back empty, with
    // truncated set if so.
    if (limit <= 0) limit = 0;
    // Adding one to the largest 64-bit value would overflow, so that limit is used unchanged, and
    // truncated then stays false.
    const std::int64_t fetch = limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1;
    const std::optional<std::string> pattern = token ? std::optional<std::string>("%" + *token + "%") : std::nullopt;
    auto rows = rows::select_rows(connection, token ? kNamingWithToken : kNamingWithoutToken, [](Statement& stmt) {
        return rows::step_wrapped<NamingCommitRow>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            NamingCommitRow row{read.text(0), read.text(1), read.text(2)};
            return read.finish(std::move(row));
        });
    }, project_id, window_start, task_id, pattern, fetch, with_matched_rows);
    if (!rows) return fail(rows.error());
    result.truncated = rows->size() > static_cast<std::size_t>(limit);
    if (result.truncated) rows->resize(static_cast<std::size_t>(limit));
    // This must follow the resize; reversing first would make the cut remove the newest commit
    // instead of the oldest.
    std::reverse(rows->begin(), rows->end());
    result.commits = std::move(*rows);
    return result;
}

// The order of the three class names matters beyond the first IN list, because the SQL uses the
// first and third again for the peer's class. The commit message is the one column read as
// optional.
Result<std::vector<SameBlobRow>> same_blob_rows(Connection& connection, const std::string& project_id,
                                                const std::string& task_id, const std::string& window_start) {
    return rows::select_rows(connection, kSameBlobRows, [](Statement& stmt) {
        return rows::step_wrapped<SameBlobRow>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            SameBlobRow row{read.text(0), read.text(1), read.text(2), read.text(3), read.text(4), read.optional_text(5)};
            return read.finish(std::move(row));
        });
    }, project_id, task_id, "agent", "agent_shell", "trailer", window_start, kEmptyBlobSha1, kEmptyBlobSha256,
       kSameBlobRowCap);
}

// Here the event id is bound first and the project second, unlike in the other reads, where the
// project is ?1. Both are strings, so the compiler would not notice a swap, and the query would
// simply find nothing.
Result<std::vector<std::string>> same_blob_peer_tickets(Connection& connection, const std::string& project_id,
                                                        const std::string& change_event_id,
                                                        const std::string& task_id) {
    return rows::select_rows(connection, kSameBlobPeerTickets, rows::next_text_row_wrapped, change_event_id,
                             project_id, task_id, "agent", "agent_shell", "trailer", kEmptyBlobSha1, kEmptyBlobSha256,
                             kSameBlobPeerTicketCap);
}

}  // namespace kestrune::db::queries
