#include "db/queries/context_nodes.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kSpecDocumentIds =
    "SELECT id FROM context_node WHERE project_id = ?1 AND active != 0 AND type IN ('standard', 'spec')";
constexpr std::string_view kNodeInProject = "SELECT 1 FROM context_node WHERE id = ?1 AND project_id = ?2";
}  // namespace

Result<std::vector<std::string>> list_spec_document_ids(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kSpecDocumentIds, rows::next_text_row_wrapped, project_id);
}

Result<bool> context_node_in_project(Connection& connection, const std::string& project_id, const std::string& node_id) {
    auto found = connection.query_value(kNodeInProject, node_id, project_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace kestrune::db::queries
