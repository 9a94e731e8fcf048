/*
 * Reads a project's stored code graph and its extraction runs, either as whole lists, as single
 * records or row by row through a callback. Each query pairs a constant SQL text with a row step,
 * which turns the current row into a record through one of the from_row readers. Node and edge
 * queries go through the visible relations rather than the base tables, so they share one notion
 * of which rows count. The readers go by column position and depend on the column lists in
 * topology_rows.hpp.
 */
#include "db/queries/topology.hpp"

#include "db/connection.hpp"
#include "db/queries/topology_rows.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kProjectNodes = KESTRUNE_TOPOLOGY_NODE_COLUMNS " WHERE project_id = ?1 ORDER BY kind, name";
constexpr std::string_view kProjectEdges = KESTRUNE_TOPOLOGY_EDGE_COLUMNS " WHERE project_id = ?1 ORDER BY created_at";
// The project is part of the condition, so the id of another project's node gives no row instead
// of that node. The id is ?1 here, while the other node queries have the project first.
constexpr std::string_view kNodeById = KESTRUNE_TOPOLOGY_NODE_COLUMNS " WHERE id = ?1 AND project_id = ?2";
// An edge from the node to itself meets both sides of the OR but is still one row, so it is listed
// once.
constexpr std::string_view kNodeEdges = KESTRUNE_TOPOLOGY_EDGE_COLUMNS
    " WHERE project_id = ?1 AND (source_id = ?2 OR target_id = ?2) ORDER BY created_at";
// Neighbours are taken in both directions. With edges A to B and B to A, B is returned once for A,
// since the outer select tests each node row against the set. A node with an edge to itself is
// among its own neighbours.
constexpr std::string_view kNeighbors = KESTRUNE_TOPOLOGY_NODE_COLUMNS
    " WHERE project_id = ?1 AND id IN ( SELECT target_id FROM topology_edge_visible WHERE project_id = ?1 AND source_id = ?2"
    " UNION SELECT source_id FROM topology_edge_visible WHERE project_id = ?1 AND target_id = ?2) ORDER BY kind, name";
// The inner join drops an edge whose target is not a visible node. There is one row per remaining
// edge, so two edges from the same file to the same node give two equal references.
constexpr std::string_view kReferences =
    "SELECT te.source_file, tn.source_file AS target_source_file, tn.name FROM topology_edge_visible te "
    "INNER JOIN topology_node_visible tn ON tn.id = te.target_id WHERE te.project_id = ?1";
constexpr std::string_view kRunById = KESTRUNE_TOPOLOGY_RUN_COLUMNS " WHERE id = ?1";
constexpr std::string_view kRecentRuns =
    KESTRUNE_TOPOLOGY_RUN_COLUMNS " WHERE project_id = ?1 ORDER BY started_at DESC LIMIT ?2";
// The latest run is the one started last, whether or not it has finished, so its finished_at may
// be absent.
constexpr std::string_view kLatestRun =
    KESTRUNE_TOPOLOGY_RUN_COLUMNS " WHERE project_id = ?1 ORDER BY started_at DESC LIMIT 1";

}  // namespace

// The single reads return plain values and the ReadResult comes from finish, so the record has to
// leave through it. Arguments follow both the column list and the field order of TopologyNode;
// several neighbours are of type text, so a swap would still compile.
rows::ReadResult<TopologyNode> topology_node_from_row(const Statement& row) {
    rows::RowReader r(row);
    TopologyNode node{r.text(0),          r.text(1),     r.text(2),          r.text(3),
                      r.optional_text(4), r.optional_text(5), r.optional_integer(6), r.text(7),
                      r.text(8),          r.text(9)};
    return r.finish(std::move(node));
}

rows::ReadResult<TopologyEdge> topology_edge_from_row(const Statement& row) {
    rows::RowReader r(row);
    TopologyEdge edge{r.text(0),          r.text(1),             r.text(2), r.text(3), r.text(4),
                      r.text(5),          r.optional_text(6),    r.optional_integer(7), r.text(8), r.text(9)};
    return r.finish(std::move(edge));
}

// Only finished_at is read as optional here: the counters and errors_json have to hold a value
// even while a run is unfinished.
rows::ReadResult<TopologyRun> topology_run_from_row(const Statement& row) {
    rows::RowReader r(row);
    TopologyRun run{r.text(0),    r.text(1),    r.text(2),    r.optional_text(3), r.text(4),  r.integer(5),
                    r.integer(6), r.integer(7), r.integer(8), r.integer(9),       r.text(10)};
    return r.finish(std::move(run));
}

namespace {

rows::StepOutcome<TopologyReference, AppError> next_topology_reference_row(Statement& statement) {
    return rows::step_wrapped<TopologyReference>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // The target's name is read as optional and a NULL becomes an empty name, so one nameless
        // node does not fail the whole list.
        TopologyReference reference{r.optional_text(0), r.optional_text(1), r.optional_text(2).value_or("")};
        return r.finish(std::move(reference));
    });
}

}  // namespace

rows::StepOutcome<TopologyNode, AppError> next_topology_node_row(Statement& statement) {
    return rows::step_wrapped<TopologyNode>(statement, topology_node_from_row);
}

rows::StepOutcome<TopologyEdge, AppError> next_topology_edge_row(Statement& statement) {
    return rows::step_wrapped<TopologyEdge>(statement, topology_edge_from_row);
}

rows::StepOutcome<TopologyRun, AppError> next_extraction_run_row(Statement& statement) {
    return rows::step_wrapped<TopologyRun>(statement, topology_run_from_row);
}

Result<std::vector<TopologyNode>> list_project_topology_nodes(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kProjectNodes, next_topology_node_row, project_id);
}

Result<std::vector<TopologyEdge>> list_project_topology_edges(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kProjectEdges, next_topology_edge_row, project_id);
}

namespace {

// Steps through a query and hands each record to visit before the next one is read. An error can
// therefore arrive after visit has already seen some rows, and the caller has to discard what it
// gathered from them.
template <typename Row, typename Step>
Result<void> visit_rows(Connection& connection, std::string_view sql, Step step, std::string_view project_id,
                        const std::function<bool(const Row&)>& visit) {
    // The statement stays open across all calls to visit, so it is prepared outside the
    // connection's cache.
    auto statement = connection.prepare_uncached(sql);
    if (!statement) return fail(std::move(statement.error()));
    statement->bind_all(project_id);
    for (;;) {
        auto row = step(*statement);
        if (!row) return fail(std::move(row.error()));
        // The end of the rows and a visit that returns false both count as success, so the result
        // does not tell whether everything was read. The row is tested first because visit needs
        // one to refer to.
        if (!*row || !visit(**row)) return {};
    }
}

}  // namespace

Result<void> visit_project_topology_nodes(Connection& connection, std::string_view project_id,
                                          const std::function<bool(const TopologyNode&)>& visit) {
    return visit_rows<TopologyNode>(connection, kProjectNodes, next_topology_node_row, project_id, visit);
}

Result<void> visit_project_topology_edges(Connection& connection, std::string_view project_id,
                                          const std::function<bool(const TopologyEdge&)>& visit) {
    return visit_rows<TopologyEdge>(connection, kProjectEdges, next_topology_edge_row, project_id, visit);
}

Result<std::optional<TopologyNode>> find_topology_node(Connection& connection, std::string_view project_id,
                                                       std::string_view node_id) {
    // The id is passed before the project to match ?1 and ?2 of kNodeById, the reverse of this
    // function's own parameters.
    return rows::select_first_row(connection, kNodeById, next_topology_node_row, node_id, project_id);
}

Result<std::vector<TopologyEdge>> list_topology_node_edges(Connection& connection, std::string_view project_id,
                                                           std::string_view node_id) {
    return rows::select_rows(connection, kNodeEdges, next_topology_edge_row, project_id, node_id);
}

Result<std::vector<TopologyNode>> list_topology_neighbors(Connection& connection, std::string_view project_id,
                                                          std::string_view node_id) {
    return rows::select_rows(connection, kNeighbors, next_topology_node_row, project_id, node_id);
}

Result<TopologyRun> topology_run_by_id(Connection& connection, std::string_view run_id) {
    // Only used to read back a row just inserted: a missing row is a database failure, not a
    // "not found" a caller could answer with.
    return rows::row_or(rows::select_first_row(connection, kRunById, next_extraction_run_row, run_id),
                        AppError(DbError{1, 1, "query returned no rows"}));
}

Result<std::vector<TopologyRun>> recent_topology_runs(Connection& connection, std::string_view project_id,
                                                      std::uint32_t limit) {
    // Widening to a signed 64-bit value keeps every 32-bit limit positive; a negative LIMIT would
    // mean no limit in SQLite. A limit of 0 gives an empty list.
    return rows::select_rows(connection, kRecentRuns, next_extraction_run_row, project_id,
                             static_cast<std::int64_t>(limit));
}

Result<std::optional<TopologyRun>> latest_topology_run(Connection& connection, std::string_view project_id) {
    return rows::select_first_row(connection, kLatestRun, next_extraction_run_row, project_id);
}

Result<std::vector<TopologyReference>> list_topology_references(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kReferences, next_topology_reference_row, project_id);
}

}  // namespace kestrune::db::queries
