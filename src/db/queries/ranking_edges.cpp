/*
 * Selects one project's score-carrying edges with a single join and copies them row by row into a
 * vector.
 */
#include "db/queries/ranking_edges.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {
// The project is taken from the source node. `rowid` settles edges with equal `created_at`, so the
// order stays stable.
constexpr std::string_view kRankingEdges =
    "SELECT e.source_node_id, e.target_node_id, e.confidence FROM context_edge e"
    " JOIN context_node s ON s.id = e.source_node_id"
    " WHERE s.project_id = ?1 AND e.relationship IN ('depends_on', 'related_to')"
    " ORDER BY e.created_at, e.rowid";
}

Result<std::vector<RankingEdge>> list_project_ranking_edges(Connection& connection, const std::string& project_id) {
    auto statement = connection.prepare(kRankingEdges);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    std::vector<RankingEdge> edges;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        RankingEdge edge{statement->column_text(0), statement->column_text(1), std::nullopt};
        // NULL is tested first because SQLite reads it as 0.0, which would pass for a real
        // confidence of zero.
        if (!statement->column_is_null(2)) edge.confidence = statement->column_double(2);
        edges.push_back(std::move(edge));
    }
    return edges;
}

}  // namespace kestrune::db::queries
