/*
 * Turns a row description and a project id into one SELECT and hands each row back as a JSON
 * object. The predicate chosen by entity name decides ownership, and the column list and member
 * names are built in the same pass so that they stay aligned. Node names take a shorter road
 * through a constant statement and a typed row step.
 */
#include "db/queries/sync_scoped_rows.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kNodeNames = "SELECT id, name FROM context_node WHERE project_id = ?1";

rows::StepOutcome<NodeName, DbError> next_node_name_row(Statement& statement) {
    return rows::step_kept<NodeName>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        return read.finish(NodeName{read.text(0), read.text(1)});
    });
}

}  // namespace

// Kinds without a project_id column need a branch here. Any other name falls through to the last
// line, so a new kind owned through a parent would otherwise fail on a column its table lacks.
std::string_view row_scope_predicate(std::string_view entity) {
    if (entity == "project") return "id = ?1";
    if (entity == "task") return "phase_id IN (SELECT id FROM phase WHERE project_id = ?1)";
    if (entity == "task_comment" || entity == "task_report") {
        return "task_id IN (SELECT t.id FROM task t JOIN phase p ON t.phase_id = p.id WHERE p.project_id = ?1)";
    }
    if (entity == "context_edge") return "source_node_id IN (SELECT id FROM context_node WHERE project_id = ?1)";
    return "project_id = ?1";
}

Result<std::vector<nlohmann::json>> read_scoped_rows(Connection& connection, const RowSpec& spec,
                                                     std::string_view project_id) {
    std::string columns;
    std::vector<std::string> names;
    for (auto column : spec.columns) {
        // Empty names marks the first column, which takes no comma: id, then name gives "id,
        // name", with names holding the same two in the same positions.
        if (!names.empty()) columns += ", ";
        columns += column;
        names.emplace_back(column);
    }
    const std::string sql =
        fmt::format("SELECT {} FROM {} WHERE {} ORDER BY id", columns, spec.table, row_scope_predicate(spec.entity));
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::string(project_id));
    auto collected = rows::collect_rows(*statement, [&](Statement& s) { return rows::next_row_as_json(s, names); });
    if (!collected) return fail(AppError(std::move(collected.error())));
    return std::move(*collected);
}

Result<std::vector<NodeName>> read_project_node_names(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kNodeNames, next_node_name_row, project_id);
}

}  // namespace kestrune::db::queries
