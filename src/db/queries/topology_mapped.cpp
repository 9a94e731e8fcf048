/*
 * Gives the number of edge ends at each topology node and the nodes that have a source file, both
 * read from the visible relations of one project. Degrees are counted in memory from a plain list
 * of edge ends.
 */
#include "db/queries/topology_mapped.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/column_read.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// UNION ALL keeps repeated ids, which are what is counted. Edges A to B and A to A yield A, A, B,
// A, so A gets 3 and B gets 1; a plain UNION would give each of them 1.
constexpr std::string_view kEdgeEnds =
    "SELECT source_id FROM topology_edge_visible WHERE project_id = ?1 UNION ALL "
    "SELECT target_id FROM topology_edge_visible WHERE project_id = ?1";
// Leaving out NULL files here is what lets the row step read source_file as required text.
constexpr std::string_view kSourcedNodes =
    "SELECT id, kind, name, source_file FROM topology_node_visible WHERE project_id = ?1 AND source_file IS NOT NULL";

rows::StepOutcome<std::string, AppError> next_edge_end_row(Statement& statement) {
    return rows::step_wrapped<std::string>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        std::string id = r.text(0);
        return r.finish(std::move(id));
    });
}

rows::StepOutcome<SourcedTopologyNode, AppError> next_sourced_node_row(Statement& statement) {
    return rows::step_wrapped<SourcedTopologyNode>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SourcedTopologyNode node{r.text(0), r.text(1), r.text(2), r.text(3)};
        return r.finish(std::move(node));
    });
}

}  // namespace

Result<std::unordered_map<std::string, std::size_t>> topology_node_degrees(Connection& connection,
                                                                           std::string_view project_id) {
    auto ends = rows::select_rows(connection, kEdgeEnds, next_edge_end_row, project_id);
    if (!ends) return fail(ends.error());
    std::unordered_map<std::string, std::size_t> degrees;
    // A first occurrence creates the entry at zero before it is incremented.
    for (auto& id : *ends) ++degrees[std::move(id)];
    return degrees;
}

Result<std::vector<SourcedTopologyNode>> list_sourced_topology_nodes(Connection& connection,
                                                                     std::string_view project_id) {
    return rows::select_rows(connection, kSourcedNodes, next_sourced_node_row, project_id);
}

}  // namespace kestrune::db::queries
