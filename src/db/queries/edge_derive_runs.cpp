/*
 * Records an edge derivation run in two steps: an insert that sets only the id, project and
 * trigger, then one UPDATE that writes the completion time and all results together. The insert
 * returns the row by loading it again, and the id in that row is what the later close needs.
 * Loading and closing report an unknown id with the same error.
 */
#include "db/queries/edge_derive_runs.hpp"

#include <string_view>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsertRun = "INSERT INTO edge_derive_run (id, project_id, trigger) VALUES (?1, ?2, ?3)";
constexpr std::string_view kRunById =
    "SELECT id, project_id, trigger, started_at, completed_at, edges_added, edges_refreshed, removals_proposed, "
    "candidates_below_threshold, signal_stats_json, errors_json FROM edge_derive_run WHERE id = ?1";
// Results are assigned, not added to what is stored, so counts must hold the totals of the whole
// run. Nothing here tests completed_at: closing a run again replaces its stamp and its numbers.
constexpr std::string_view kCloseRun =
    "UPDATE edge_derive_run SET completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), edges_added = ?1, "
    "edges_refreshed = ?2, removals_proposed = ?3, candidates_below_threshold = ?4, signal_stats_json = ?5, "
    "errors_json = ?6 WHERE id = ?7";

// Positions follow the column list of kRunById. completed_at is read as optional because a run
// loaded between insert and close has none.
rows::StepOutcome<EdgeDeriveRun, AppError> next_run_row(Statement& statement) {
    return rows::step_wrapped<EdgeDeriveRun>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        EdgeDeriveRun run;
        run.id = r.text(0);
        run.project_id = r.text(1);
        run.trigger = r.text(2);
        run.started_at = r.text(3);
        run.completed_at = r.optional_text(4);
        run.edges_added = r.integer(5);
        run.edges_refreshed = r.integer(6);
        run.removals_proposed = r.integer(7);
        run.candidates_below_threshold = r.integer(8);
        run.signal_stats_json = r.text(9);
        run.errors_json = r.text(10);
        return r.finish(std::move(run));
    });
}

AppError run_not_found(const std::string& id) { return AppError::not_found("edge_derive_run not found: " + id); }

}  // namespace

Result<EdgeDeriveRun> insert_derive_run(Connection& connection, const std::string& project_id,
                                        const std::string& trigger) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    auto inserted = connection.execute(kInsertRun, *id, project_id, trigger);
    if (!inserted) return fail(inserted.error());
    return load_derive_run(connection, *id);
}

Result<EdgeDeriveRun> load_derive_run(Connection& connection, const std::string& id) {
    return rows::row_or(rows::select_first_row(connection, kRunById, next_run_row, id), run_not_found(id));
}

Result<void> close_derive_run(Connection& connection, const std::string& id, const DeriveRunCounts& counts) {
    // The four counters share one type, so swapping two of them would still compile; their order
    // must match ?1 to ?4. The id is bound last, as ?7.
    auto closed = connection.execute(kCloseRun, counts.edges_added, counts.edges_refreshed, counts.removals_proposed,
                                     counts.candidates_below_threshold, counts.signal_stats_json, counts.errors_json,
                                     id);
    if (!closed) return fail(closed.error());
    // An UPDATE that matches no row succeeds in SQLite, so only the count reveals an unknown id.
    if (*closed == 0) return fail(run_not_found(id));
    return {};
}

}  // namespace kestrune::db::queries
