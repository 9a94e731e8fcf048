/*
 * Reads everything a project's export needs: the project itself, its phases, tasks, decisions and
 * context nodes. Each query pairs a constant statement with a step function that fills a row
 * struct by column position. Every list has a fixed order ending in the id, so unchanged data
 * comes back in the same order each time. A missing project is an error only in
 * `read_export_project`; the lists simply come back empty.
 */
#include "db/queries/markdown_export.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kProject =
    "SELECT name, description, goal_statement, tech_stack, constraints, non_goals FROM project WHERE id = ?1";
constexpr std::string_view kPhases =
    "SELECT id, name, phase_order, status, description, acceptance_criteria, boundary, deliverables, dependencies "
    "FROM phase WHERE project_id = ?1 ORDER BY phase_order, created_at, id";
// Ordered by task, not by phase, so tasks of different phases can be interleaved: the first task
// of each phase may come before any second one. `phase_id` is selected so that the caller can
// group them.
constexpr std::string_view kTasks =
    "SELECT t.phase_id, t.name, t.status, t.spec FROM task t JOIN phase p ON p.id = t.phase_id "
    "WHERE p.project_id = ?1 ORDER BY t.task_order, t.created_at, t.id";
// Selects the same columns in the same order as `kTasks`, because `next_task` decodes both.
constexpr std::string_view kPhaseTasks =
    "SELECT phase_id, name, status, spec FROM task WHERE phase_id = ?1 ORDER BY task_order, created_at, id";
constexpr std::string_view kDecisions =
    "SELECT decision, rationale, alternatives_considered, made_by, agent_name, created_at FROM decision_log "
    "WHERE project_id = ?1 ORDER BY created_at, id";
// Inactive nodes are included, with `active` telling them apart.
constexpr std::string_view kContextNodes =
    "SELECT name, type, scope_level, scope_name, content, active FROM context_node WHERE project_id = ?1 "
    "ORDER BY created_at, id";

// The braces fill the struct in declaration order, and all six values are text, so a column moved
// in `kProject` alone would still compile and end up in the wrong field.
rows::StepOutcome<ExportProjectRow, AppError> next_project(Statement& statement) {
    return rows::step_wrapped<ExportProjectRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ExportProjectRow item{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ExportPhaseRow, AppError> next_phase(Statement& statement) {
    return rows::step_wrapped<ExportPhaseRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Position 2, `phase_order`, is the only integer; the other eight are read as text.
        ExportPhaseRow item{r.text(0), r.text(1), r.integer(2), r.text(3), r.text(4),
                            r.text(5), r.text(6), r.text(7),    r.text(8)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ExportTaskRow, AppError> next_task(Statement& statement) {
    return rows::step_wrapped<ExportTaskRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ExportTaskRow item{r.text(0), r.text(1), r.text(2), r.text(3)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ExportDecisionRow, AppError> next_decision(Statement& statement) {
    return rows::step_wrapped<ExportDecisionRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // `agent_name` is the one optional column.
        ExportDecisionRow item{r.text(0), r.text(1), r.text(2), r.text(3), r.optional_text(4), r.text(5)};
        return r.finish(std::move(item));
    });
}

rows::StepOutcome<ExportContextNodeRow, AppError> next_context_node(Statement& statement) {
    return rows::step_wrapped<ExportContextNodeRow>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Any value of `active` other than 0 counts as active.
        ExportContextNodeRow item{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5) != 0};
        return r.finish(std::move(item));
    });
}

}  // namespace

// The not-found error is built on each call, before it is known whether the row exists, and is
// used only when there is none.
Result<ExportProjectRow> read_export_project(Connection& connection, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(connection, kProject, next_project, project_id),
                        AppError::not_found(fmt::format("project not found: {}", project_id)));
}

Result<std::vector<ExportPhaseRow>> list_export_phases(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kPhases, next_phase, project_id);
}

Result<std::vector<ExportTaskRow>> list_export_tasks(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kTasks, next_task, project_id);
}

// Takes a phase id, not a project id; both are plain strings, so a mix-up compiles and gives an
// empty list.
Result<std::vector<ExportTaskRow>> list_export_phase_tasks(Connection& connection, const std::string& phase_id) {
    return rows::select_rows(connection, kPhaseTasks, next_task, phase_id);
}

Result<std::vector<ExportDecisionRow>> list_export_decisions(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kDecisions, next_decision, project_id);
}

Result<std::vector<ExportContextNodeRow>> list_export_context_nodes(Connection& connection,
                                                                   const std::string& project_id) {
    return rows::select_rows(connection, kContextNodes, next_context_node, project_id);
}

}  // namespace kestrune::db::queries
