/*
 * Turns rows of change_event into the structs the review side works with, and moves a row through
 * its review states. Each read pairs an SQL constant with a step function that picks columns by
 * position, so the two have to change together. The writes carry the expected old state in their
 * WHERE clause and report how many rows changed, which is how a caller learns whether it won. A
 * claim takes a row from pending to accepted plus marker, and from there it is either completed or
 * released. Cleaning up pending rows takes two calls: pending_change_paths pages through them and
 * delete_pending_rows removes the chosen ones.
 */
#include "db/queries/change_review.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
// Has no WHERE clause, because select_reviewed_changes appends one built from the filter.
constexpr std::string_view kSelectChanges =
    "SELECT id, project_id, session_id, timestamp, source, git_commit_hash, git_author, change_type, file_path, "
    "old_file_path, diff_summary, diff_stat, classification, classification_confidence, classification_reasons, "
    "matched_node_id, matched_task_id, matched_file_mapping_id, user_action, suggested_placement, ingested_node_id, "
    "sync_batch_id, created_at, reviewed_at, provenance_class FROM change_event";
// The column list must stay identical to the one in kSelectChanges: next_change reads the rows of
// both.
constexpr std::string_view kSelectById =
    "SELECT id, project_id, session_id, timestamp, source, git_commit_hash, git_author, change_type, file_path, "
    "old_file_path, diff_summary, diff_stat, classification, classification_confidence, classification_reasons, "
    "matched_node_id, matched_task_id, matched_file_mapping_id, user_action, suggested_placement, ingested_node_id, "
    "sync_batch_id, created_at, reviewed_at, provenance_class FROM change_event WHERE id = ?1";
// Served by idx_change_event_summary (project_id, classification, user_action).
constexpr std::string_view kCounts =
    "SELECT COUNT(*) as total, "
    "SUM(CASE WHEN classification = 'expected' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN classification = 'growth' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN classification = 'drift' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN classification = 'unknown' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN user_action = 'pending' THEN 1 ELSE 0 END) "
    "FROM change_event WHERE project_id = ?1";
constexpr std::string_view kReviewState = "SELECT project_id, user_action FROM change_event WHERE id = ?1";
// Zero rows changed means either that the id does not exist or that the change was already
// reviewed; kReviewState can tell the two apart.
constexpr std::string_view kSetAction =
    "UPDATE change_event SET user_action = ?1, reviewed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = ?2 AND user_action = 'pending'";
// Verdict and marker are set in one statement, so a claimed row stops being pending at once and
// the other pending-only statements here pass it by.
constexpr std::string_view kClaim =
    "UPDATE change_event SET user_action = 'accepted', ingested_node_id = ?1, "
    "reviewed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2 AND user_action = 'pending'";
// Matches while the marker is still in place. Afterwards the column holds the node id or NULL, and
// neither equals the marker, so a repeated completion changes nothing.
constexpr std::string_view kComplete =
    "UPDATE change_event SET ingested_node_id = ?1 "
    "WHERE id = ?2 AND user_action = 'accepted' AND ingested_node_id = ?3";
// Undoes the three columns that kClaim sets. A completed change no longer carries the marker and
// therefore cannot be put back to pending this way.
constexpr std::string_view kRelease =
    "UPDATE change_event SET user_action = 'pending', ingested_node_id = NULL, reviewed_at = NULL "
    "WHERE id = ?1 AND user_action = 'accepted' AND ingested_node_id = ?2";

// Continues from a rowid rather than an OFFSET, so deleting the rows of one page does not make the
// next page skip any.
constexpr std::string_view kPendingPaths =
    "SELECT rowid, file_path FROM change_event WHERE project_id = ?1 AND user_action = 'pending' AND rowid > ?2 "
    "ORDER BY rowid LIMIT ?3";
// The bracketed placeholder list is appended by delete_pending_rows. The pending condition is
// tested again here because a verdict may have arrived since the rowids were read.
constexpr std::string_view kDeletePendingRows =
    "DELETE FROM change_event WHERE project_id = ?1 AND user_action = 'pending' AND rowid IN";

rows::StepOutcome<ReviewedChange, AppError> next_change(Statement& statement) {
    return rows::step_wrapped<ReviewedChange>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ReviewedChange c;
        // The positions follow the shared select list, from 0 for id to 24 for provenance_class. A
        // column inserted in the middle would shift the ones after it, so a new one is easiest to
        // add at the end of both statements.
        c.id = r.text(0);
        c.project_id = r.text(1);
        c.session_id = r.optional_text(2);
        c.timestamp = r.text(3);
        c.source = r.text(4);
        c.git_commit_hash = r.optional_text(5);
        c.git_author = r.optional_text(6);
        c.change_type = r.text(7);
        c.file_path = r.text(8);
        c.old_file_path = r.optional_text(9);
        c.diff_summary = r.optional_text(10);
        c.diff_stat = r.optional_text(11);
        c.classification = r.text(12);
        c.classification_confidence = r.real(13);
        c.classification_reasons = r.text(14);
        c.matched_node_id = r.optional_text(15);
        c.matched_task_id = r.optional_text(16);
        c.matched_file_mapping_id = r.optional_text(17);
        c.user_action = r.text(18);
        c.suggested_placement = r.optional_text(19);
        c.ingested_node_id = r.optional_text(20);
        c.sync_batch_id = r.optional_text(21);
        c.created_at = r.text(22);
        c.reviewed_at = r.optional_text(23);
        c.provenance_class = r.optional_text(24);
        return r.finish(std::move(c));
    });
}

rows::StepOutcome<ChangeCounts, AppError> next_counts(Statement& statement) {
    return rows::step_wrapped<ChangeCounts>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // SUM over no rows is NULL: a project without changes counts zero everywhere.
        auto count = [&r](int i) { return static_cast<std::uint32_t>(r.optional_integer(i).value_or(0)); };
        // COUNT(*) is never NULL, so column 0 is read as a plain integer, and the order follows
        // the members of ChangeCounts. Two pending growth changes and one accepted drift change
        // give {3, 0, 2, 1, 0, 2}: the last number overlaps the classes, so the six do not add up
        // to a total.
        ChangeCounts counts{static_cast<std::uint32_t>(r.integer(0)), count(1), count(2), count(3), count(4), count(5)};
        return r.finish(counts);
    });
}

rows::StepOutcome<ChangeReviewState, AppError> next_state(Statement& statement) {
    return rows::step_wrapped<ChangeReviewState>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ChangeReviewState state{r.text(0), r.text(1)};
        return r.finish(std::move(state));
    });
}
}  // namespace

Result<std::vector<ReviewedChange>> select_reviewed_changes(Connection& connection, const ChangeFilter& filter) {
    std::vector<std::string> conditions = {"project_id = ?1"};
    std::vector<Value> values = {filter.project_id};
    // Names the parameter of the value about to be added, so it has to be called before that value
    // is pushed. With only the project in the list it returns ?2.
    auto next = [&values] { return fmt::format("?{}", values.size() + 1); };
    if (!filter.classifications.empty()) {
        std::vector<std::string> marks;
        for (const auto& name : filter.classifications) {
            // For the classes growth and drift this yields "classification IN (?2, ?3)", and a
            // user_action filter after them becomes ?4.
            marks.push_back(next());
            values.emplace_back(name);
        }
        conditions.push_back(fmt::format("classification IN ({})", fmt::join(marks, ", ")));
    }
    if (filter.user_action) {
        conditions.push_back("user_action = " + next());
        values.emplace_back(*filter.user_action);
    }
    if (filter.since) {
        conditions.push_back("timestamp >= " + next());
        values.emplace_back(*filter.since);
    }
    // Limit and offset take the last two numbers. Without optional filters they are ?2 and ?3.
    const std::string limit = next();
    values.emplace_back(static_cast<std::int64_t>(filter.limit));
    const std::string offset = next();
    values.emplace_back(static_cast<std::int64_t>(filter.offset));
    const std::string sql = fmt::format("{} WHERE {} ORDER BY timestamp DESC LIMIT {} OFFSET {}", kSelectChanges,
                                        fmt::join(conditions, " AND "), limit, offset);
    // The text varies with the filter: kept out of the cache of constant statements.
    auto statement = connection.prepare_uncached(sql);
    if (!statement) return fail(std::move(statement.error()));
    // SQLite numbers parameters from 1, so the value at index 0, the project, goes to ?1.
    for (std::size_t i = 0; i < values.size(); ++i) statement->bind(static_cast<int>(i + 1), values[i]);
    auto rows = rows::collect_rows(*statement, next_change);
    if (!rows) return fail(AppError(std::move(rows.error())));
    return std::move(*rows);
}

Result<std::optional<ReviewedChange>> select_reviewed_change(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kSelectById, next_change, id);
}

Result<ChangeCounts> count_project_changes(Connection& connection, const std::string& project_id) {
    auto counts = rows::select_first_row(connection, kCounts, next_counts, project_id);
    if (!counts) return fail(std::move(counts.error()));
    // An aggregate without GROUP BY gives one row even when nothing matches, so the default is
    // just a fallback.
    return counts->value_or(ChangeCounts{});
}

Result<std::optional<ChangeReviewState>> select_change_review_state(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kReviewState, next_state, id);
}

Result<std::int64_t> set_pending_change_action(Connection& connection, const std::string& id, std::string_view action) {
    // The SQL takes the action first and the id second, the reverse of this function's parameters.
    // The action is stored as passed, so the caller is responsible for giving a real verdict.
    return connection.execute(kSetAction, action, id);
}

Result<std::int64_t> claim_pending_change(Connection& connection, const std::string& id) {
    return connection.execute(kClaim, kIngestClaimMarker, id);
}

Result<std::int64_t> complete_change_claim(Connection& connection, const std::string& id,
                                           const std::optional<std::string>& node_id) {
    // Without a node id the marker is replaced by NULL, which leaves the change accepted with no
    // node attached.
    return connection.execute(kComplete, node_id, id, kIngestClaimMarker);
}

Result<std::int64_t> release_change_claim(Connection& connection, const std::string& id) {
    return connection.execute(kRelease, id, kIngestClaimMarker);
}

Result<PendingChangePage> pending_change_paths(Connection& connection, const std::string& project_id,
                                               std::int64_t after_rowid, std::int64_t limit) {
    auto statement = connection.prepare(kPendingPaths);
    if (!statement) return fail(std::move(statement.error()));
    // To walk through all pages, pass the rowid of the last row received as the next after_rowid.
    statement->bind_all(project_id, after_rowid, limit);
    PendingChangePage page;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        page.rows.emplace_back(statement->column_int64(0), statement->column_text(1));
    }
    // A full page says that there may be more, not that there is. Four pending rows with a limit
    // of 2 come as pages of 2, 2 and 0, and the empty one ends the walk. The limit has to be above
    // 0, since with 0 an empty page would count as full.
    page.more = static_cast<std::int64_t>(page.rows.size()) == limit;
    return page;
}

Result<std::int64_t> delete_pending_rows(Connection& connection, const std::string& project_id,
                                         std::span<const std::int64_t> rowids) {
    // An empty list is answered before any SQL is built.
    if (rowids.empty()) return 0;
    std::vector<std::string> marks;
    marks.reserve(rowids.size());
    // Numbers start at ?2 because ?1 is the project: three rowids give "(?2, ?3, ?4)". The binding
    // loop below uses the same offset.
    for (std::size_t i = 0; i < rowids.size(); ++i) marks.push_back(fmt::format("?{}", i + 2));
    auto statement = connection.prepare_uncached(fmt::format("{} ({})", kDeletePendingRows, fmt::join(marks, ", ")));
    if (!statement) return fail(std::move(statement.error()));
    statement->bind(1, project_id);
    for (std::size_t i = 0; i < rowids.size(); ++i) statement->bind(static_cast<int>(i + 2), rowids[i]);
    return statement->run();
}

}  // namespace kestrune::db::queries
