/*
 * Reads and sets the rescan cadence on project rows and selects the projects that take part in
 * scheduled rescans. The full list and the single-project lookup share one SELECT, so both apply
 * the same conditions. The cadence is passed through as text, and the only value treated specially
 * is 'manual', which takes a project out.
 */
#include "db/queries/rescan_cadence.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kReadCadence = "SELECT repo_rescan_cadence FROM project WHERE id = ?1";
// A project's rescan path is its oldest connection's; a project without one never takes part.
#define KESTRUNE_RESCAN_CANDIDATES                                                  \
    "SELECT id, repo_rescan_cadence, path FROM (\n"                                 \
    "        SELECT p.id, p.repo_rescan_cadence,\n"                                 \
    "               (SELECT rc.path FROM repo_connection rc\n"                      \
    "                 WHERE rc.project_id = p.id ORDER BY rc.created_at LIMIT 1) AS path\n" \
    "          FROM project p\n"                                                    \
    "         WHERE p.repo_rescan_cadence != 'manual')\n"                           \
    "     WHERE path IS NOT NULL"
// The inner SELECT computes path as a column so that the outer WHERE can test it. A project
// without a connection gets NULL there and drops out.
constexpr std::string_view kCandidates = KESTRUNE_RESCAN_CANDIDATES;
// The shared text ends inside the outer WHERE, so the appended AND narrows it to one project; id
// is the outer name of p.id.
constexpr std::string_view kCandidateFor = KESTRUNE_RESCAN_CANDIDATES " AND id = ?1";
#undef KESTRUNE_RESCAN_CANDIDATES
constexpr std::string_view kSetCadence = "UPDATE project SET repo_rescan_cadence = ?1 WHERE id = ?2";

// Reading all three columns as required text fits the query: NULL paths are filtered out, and a
// NULL cadence also fails the != 'manual' test, since comparing with NULL is not true.
rows::StepOutcome<RescanCandidateRow, AppError> next_candidate(Statement& statement) {
    return rows::step_wrapped<RescanCandidateRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        RescanCandidateRow item{r.text(0), r.text(1), r.text(2)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<std::string, AppError> next_cadence(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        std::string cadence = r.text(0);
        return r.finish(std::move(cadence));
    });
}

}  // namespace

Result<std::optional<std::string>> read_repo_rescan_cadence(Connection& main_db, const std::string& project_id) {
    return rows::select_first_row(main_db, kReadCadence, next_cadence, project_id);
}

Result<std::vector<RescanCandidateRow>> list_rescan_candidates(Connection& main_db) {
    return rows::select_rows(main_db, kCandidates, next_candidate);
}

Result<std::optional<RescanCandidateRow>> rescan_candidate_for(Connection& main_db, const std::string& project_id) {
    return rows::select_first_row(main_db, kCandidateFor, next_candidate, project_id);
}

// The text is stored unchecked. Writing 'manual' removes the project from both candidate queries
// at their next run.
Result<std::int64_t> set_repo_rescan_cadence(Connection& main_db, const std::string& project_id,
                                             const std::string& cadence) {
    return main_db.execute(kSetCadence, cadence, project_id);
}

}  // namespace kestrune::db::queries
