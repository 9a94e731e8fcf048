/*
 * Reads one project's plan texts, decisions, links, overview text and active ticket, each through
 * its own constant query keyed by the project id. Most reads pair a query with a step function
 * that turns the current row into a value, and a shared helper runs the two. Only the project-row
 * read turns a missing row into an error; the others answer with an empty list or none. Nothing is
 * kept between calls, so they may run in any order.
 */
#include "db/queries/project_digest.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kProjectRow =
    "SELECT name, goal_statement, tech_stack, constraints FROM project WHERE id = ?1";
// The numbers follow the bind order, not the place in the text: ?2 is the limit, ?3 the optional
// time. A null ?3 switches the time filter off; otherwise the comparison is strict, so a decision
// created exactly at ?3 is left out. Equal times fall back to the higher rowid first, which keeps
// the order fixed.
constexpr std::string_view kDecisionsPage =
    "SELECT decision, rationale, forbids FROM decision_log WHERE project_id = ?1 AND (?3 IS NULL OR created_at < ?3) "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?2";
constexpr std::string_view kRelatedProjects =
    "SELECT r.related_project_id, p.name FROM related_project r JOIN project p ON p.id = r.related_project_id "
    "WHERE r.project_id = ?1 ORDER BY r.created_at, r.rowid";
// DISTINCT because two link rows from the same project must give its id once. There is no join to
// `project`, so the link row alone is enough.
constexpr std::string_view kProjectsLinkingTo =
    "SELECT DISTINCT project_id FROM related_project WHERE related_project_id = ?1 ORDER BY project_id";
// The inner join gives no row when `active_task_id` is null or names no task, and also when the
// project itself is missing; callers see the same answer for all three.
constexpr std::string_view kActiveTicket =
    "SELECT t.id, t.name FROM project p JOIN task t ON t.id = p.active_task_id WHERE p.id = ?1";

rows::StepOutcome<DigestProjectRow, AppError> next_project_row(Statement& statement) {
    return rows::step_wrapped<DigestProjectRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Columns are read by position: their order here must match both the SELECT list and the
        // field order of the struct.
        DigestProjectRow item{r.text(0), r.text(1), r.text(2), r.text(3)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<DigestDecisionRow, AppError> next_decision_row(Statement& statement) {
    return rows::step_wrapped<DigestDecisionRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        DigestDecisionRow item{r.text(0), r.text(1), r.text(2)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<RelatedProjectRow, AppError> next_related_row(Statement& statement) {
    return rows::step_wrapped<RelatedProjectRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        RelatedProjectRow item{r.text(0), r.text(1)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<std::optional<std::string>, AppError> next_optional_text(Statement& statement) {
    return rows::step_wrapped<std::optional<std::string>>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        std::optional<std::string> item = r.optional_text(0);
        return r.finish(std::move(item));
    });
}

// Folds two cases into one answer: no row, and a row whose text is itself none. Only a database
// error fails.
Result<std::optional<std::string>> first_optional_text(Connection& connection, std::string_view sql,
                                                       const std::string& project_id) {
    auto row = rows::select_first_row(connection, sql, next_optional_text, project_id);
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::move(**row);
}

}  // namespace

Result<DigestProjectRow> get_digest_project_row(Connection& connection, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(connection, kProjectRow, next_project_row, project_id),
                        AppError::not_found(fmt::format("project not found: {}", project_id)));
}

Result<std::vector<DigestDecisionRow>> list_decisions_page(Connection& connection, const std::string& project_id,
                                                           std::int64_t limit,
                                                           const std::optional<std::string>& created_before) {
    // The arguments bind as ?1, ?2, ?3 in this order, so swapping limit and time would break the
    // query without a compile-time hint in the SQL.
    return rows::select_rows(connection, kDecisionsPage, next_decision_row, project_id, limit, created_before);
}

Result<std::vector<RelatedProjectRow>> related_projects_of(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kRelatedProjects, next_related_row, project_id);
}

Result<std::vector<std::string>> projects_linking_to(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kProjectsLinkingTo, rows::next_text_row_wrapped, project_id);
}

Result<std::optional<DigestTicketRow>> digest_active_ticket(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kActiveTicket);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<DigestTicketRow>();
    // Both texts go into the row's own strings while the statement is still on its row.
    return std::optional<DigestTicketRow>(DigestTicketRow{statement->column_text(0), statement->column_text(1)});
}

Result<std::optional<std::string>> architecture_overview_node(Connection& connection, const std::string& project_id) {
    return first_optional_text(connection, kArchitectureOverviewSql, project_id);
}

}  // namespace kestrune::db::queries
