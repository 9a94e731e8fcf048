/*
 * Keeps edge change proposals from insert to review. Row reads share one column list and one
 * positional reader, next_edge_change_row, so these two must change together. An insert makes its
 * own id, writes the row and reads it back through load_edge_change, which is how the caller sees
 * values the database filled in. A review is one conditional UPDATE, and its changed-row count is
 * the only sign of whether it took effect.
 */
#include "db/queries/edge_change_events.hpp"

#include <string_view>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/row_id.hpp"

namespace kestrune::db::queries {

namespace {

// Column order is what next_edge_change_row relies on: it reads positions 0 to 13, so a column put
// in the middle shifts every later read. A macro allows each statement to be joined from adjacent
// literals at compile time.
#define KESTRUNE_EDGE_CHANGE_SELECT                                                                               \
    "SELECT id, project_id, derive_run_id, source_node_id, target_node_id, relationship, action, confidence, " \
    "signals_json, prior_edge_id, timestamp, user_action, reviewed_at, reviewer FROM edge_change_event"

constexpr std::string_view kEdgeChangeById = KESTRUNE_EDGE_CHANGE_SELECT " WHERE id = ?1";
constexpr std::string_view kPendingOfProject =
    KESTRUNE_EDGE_CHANGE_SELECT " WHERE project_id = ?1 AND user_action = 'pending' ORDER BY timestamp DESC";
#undef KESTRUNE_EDGE_CHANGE_SELECT

// The columns not named here, user_action and timestamp among them, are left to the table, which
// is why the insert has to read the row back.
constexpr std::string_view kInsertEdgeChange =
    "INSERT INTO edge_change_event (id, project_id, derive_run_id, source_node_id, target_node_id, relationship, "
    "action, confidence, signals_json, prior_edge_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// COUNT(*) yields a row even when nothing matches, so "no removal" arrives as the value 0.
constexpr std::string_view kPendingRemovals =
    "SELECT COUNT(*) FROM edge_change_event WHERE prior_edge_id = ?1 AND action = 'remove' AND user_action = 'pending'";
// The pending condition belongs to the statement itself: of two racing reviews only one matches.
constexpr std::string_view kReview =
    "UPDATE edge_change_event SET user_action = ?1, reviewed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "reviewer = ?2 WHERE id = ?3 AND user_action = 'pending'";

std::string_view action_text(EdgeChangeAction action) { return action == EdgeChangeAction::Add ? "add" : "remove"; }

std::string_view decision_text(EdgeChangeDecision decision) {
    return decision == EdgeChangeDecision::Accepted ? "accepted" : "rejected";
}

// A NULL confidence leaves the field empty, which keeps "no confidence" distinct from a stored
// 0.0.
rows::StepOutcome<EdgeChangeEvent, AppError> next_edge_change_row(Statement& statement) {
    return rows::step_wrapped<EdgeChangeEvent>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        EdgeChangeEvent event;
        event.id = r.text(0);
        event.project_id = r.text(1);
        event.derive_run_id = r.text(2);
        event.source_node_id = r.text(3);
        event.target_node_id = r.text(4);
        event.relationship = r.text(5);
        event.action = r.text(6);
        if (!row.column_is_null(7)) event.confidence = r.real(7);
        event.signals_json = r.text(8);
        event.prior_edge_id = r.optional_text(9);
        event.timestamp = r.text(10);
        event.user_action = r.text(11);
        event.reviewed_at = r.optional_text(12);
        event.reviewer = r.optional_text(13);
        return r.finish(std::move(event));
    });
}

}  // namespace

Result<EdgeChangeEvent> load_edge_change(Connection& connection, const std::string& id) {
    return rows::row_or(rows::select_first_row(connection, kEdgeChangeById, next_edge_change_row, id),
                        AppError::not_found("edge_change_event not found: " + id));
}

Result<std::vector<EdgeChangeEvent>> list_pending_edge_changes(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kPendingOfProject, next_edge_change_row, project_id);
}

Result<EdgeChangeEvent> insert_edge_change(Connection& connection, const NewEdgeChange& change) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto inserted = connection.execute(kInsertEdgeChange, *id, change.project_id, change.derive_run_id,
                                       change.source_node_id, change.target_node_id, change.relationship,
                                       action_text(change.action), change.confidence, change.signals_json,
                                       change.prior_edge_id);
    // From here the row exists. Should the load below fail, the caller gets an error while the
    // insert stands until its own transaction is rolled back.
    if (!inserted) return fail(inserted.error());
    return load_edge_change(connection, *id);
}

Result<bool> has_pending_removal(Connection& connection, const std::string& prior_edge_id) {
    auto count = connection.query_value(kPendingRemovals, prior_edge_id);
    if (!count) return fail(count.error());
    // Three layers are opened here: the Result, the optional for a missing value, and the variant
    // holding it. Anything but an integer counts as no pending removal; a count of 2 gives true.
    const auto* value = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
    return value && *value > 0;
}

Result<void> review_edge_change(Connection& connection, const std::string& id, EdgeChangeDecision decision,
                                const std::optional<std::string>& reviewer) {
    // Binding follows the placeholders, so the id comes last. The first review of a pending row
    // changes 1 row; a second one finds user_action already 'accepted' or 'rejected' and changes
    // 0.
    auto reviewed = connection.execute(kReview, decision_text(decision), reviewer, id);
    if (!reviewed) return fail(reviewed.error());
    // Zero rows can mean an unknown id or a finished review. The UPDATE cannot tell them apart, so
    // the message names both.
    if (*reviewed == 0) return fail(AppError::not_found("edge_change_event not found or already reviewed: " + id));
    return {};
}

}  // namespace kestrune::db::queries
