#include "db/queries/context_nodes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kNodesOfProject =
    "SELECT id, type, active FROM context_node WHERE project_id = ?1 ORDER BY created_at";
constexpr std::string_view kNodeInProject = "SELECT 1 FROM context_node WHERE id = ?1 AND project_id = ?2";

rows::StepOutcome<ContextNode, AppError> next_context_node_row(Statement& statement) {
    return rows::step_wrapped<ContextNode>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        ContextNode item{r.text(0), r.text(1), r.flag(2)};
        return r.finish(std::move(item));
    });
}
}  // namespace

Result<std::vector<ContextNode>> list_project_context_nodes(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kNodesOfProject);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    return rows::collect_rows(*statement, next_context_node_row);
}

Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id) {
    auto found = connection.query_value(kNodeInProject, node_id, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace kestrune::db::queries
