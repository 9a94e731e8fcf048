#include "db/queries/topology_writes.hpp"

#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/queries/topology_rows.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

#define KESTRUNE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
#define KESTRUNE_NODE_RETURNING \
    " RETURNING id, project_id, kind, name, qualifier, source_file, source_line, attrs_json, created_at, updated_at"
#define KESTRUNE_EDGE_RETURNING \
    " RETURNING id, project_id, source_id, target_id, relation, extractor, source_file, source_line, attrs_json, created_at"

constexpr std::string_view kInsertRun =
    "INSERT INTO topology_extraction_run (project_id, started_at, trigger) VALUES (?1, " KESTRUNE_NOW ", ?2) RETURNING id";
constexpr std::string_view kFinishRun =
    "UPDATE topology_extraction_run SET finished_at = " KESTRUNE_NOW ", files_processed = ?1, nodes_upserted = ?2, "
    "edges_upserted = ?3, nodes_deleted = ?4, edges_deleted = ?5, errors_json = ?6 WHERE id = ?7";
constexpr std::string_view kDeleteOrphans =
    "DELETE FROM topology_node WHERE project_id = ?1 AND id NOT IN (SELECT source_id FROM topology_edge WHERE "
    "project_id = ?1) AND id NOT IN (SELECT target_id FROM topology_edge WHERE project_id = ?1) RETURNING id";

// The lookups read the whole row: an unchanged node or edge is then already read back, and a
// written one is read back through RETURNING, so each costs one statement, or two when it changes.
constexpr std::string_view kFindNode =
    KESTRUNE_TOPOLOGY_NODE_COLUMNS " WHERE project_id = ?1 AND kind = ?2 AND name = ?3 AND qualifier IS ?4";
constexpr std::string_view kInsertNode =
    "INSERT INTO topology_node (project_id, kind, name, qualifier, source_file, source_line, attrs_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)" KESTRUNE_NODE_RETURNING;
constexpr std::string_view kUpdateNode =
    "UPDATE topology_node SET source_file = ?1, source_line = ?2, attrs_json = ?3, updated_at = " KESTRUNE_NOW
    " WHERE id = ?4" KESTRUNE_NODE_RETURNING;
constexpr std::string_view kFindEdge = KESTRUNE_TOPOLOGY_EDGE_COLUMNS
    " WHERE project_id = ?1 AND source_id = ?2 AND target_id = ?3 AND relation = ?4 AND extractor = ?5";
constexpr std::string_view kInsertEdge =
    "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, source_file, source_line, "
    "attrs_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)" KESTRUNE_EDGE_RETURNING;
constexpr std::string_view kUpdateEdge =
    "UPDATE topology_edge SET source_file = ?1, source_line = ?2, attrs_json = ?3 WHERE id = ?4" KESTRUNE_EDGE_RETURNING;
constexpr std::string_view kExtractorEdges =
    "SELECT id, source_file FROM topology_edge WHERE project_id = ?1 AND extractor = ?2";

#undef KESTRUNE_EDGE_RETURNING
#undef KESTRUNE_NODE_RETURNING
#undef KESTRUNE_NOW

// Makes a statement held for the pass ready for its next bindings: back to its start, every
// parameter NULL. (A failed bind stays recorded in the statement, but it also fails the pass.)
void reuse(Statement& statement) {
    sqlite3_reset(statement.raw());
    sqlite3_clear_bindings(statement.raw());
}

// "?,?,?" with `count` marks.
std::string parameter_marks(std::size_t count) {
    std::string marks;
    marks.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) marks.append(i == 0 ? "?" : ",?");
    return marks;
}

std::string delete_edges_sql(std::size_t count) {
    return "DELETE FROM topology_edge WHERE id IN (" + parameter_marks(count) + ")";
}

// Steps a held statement once and reads its row, if any; the statement is reset either way, so
// it is ready for its next use.
template <typename Row, typename Read>
Result<std::optional<Row>> one_row(Statement& statement, Read read) {
    auto has_row = statement.step();
    if (!has_row) {
        reuse(statement);
        return std::unexpected(std::move(has_row.error()));
    }
    if (!*has_row) {
        reuse(statement);
        return std::optional<Row>{};
    }
    auto row = read(static_cast<const Statement&>(statement));
    reuse(statement);
    if (!row) return std::unexpected(AppError(std::move(row.error())));
    return std::optional<Row>{std::move(*row)};
}

// A write with RETURNING must give its row; none means the row it named is gone.
template <typename Row, typename Read>
Result<Row> written_row(Statement& statement, Read read) {
    auto row = one_row<Row>(statement, read);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(AppError(DbError{1, 1, "query returned no rows"}));
    return std::move(**row);
}

template <typename Row, typename Upsert>
bool same_payload(const Row& stored, const Upsert& wanted) {
    return stored.source_file == wanted.source_file && stored.source_line == wanted.source_line &&
           stored.attrs_json == wanted.attrs_json;
}

}  // namespace

Result<TopologyRun> insert_topology_run(Connection& connection, std::string_view project_id, std::string_view trigger) {
    auto id = connection.query_value(kInsertRun, project_id, trigger);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
    if (!text) return std::unexpected(AppError(DbError{1, 1, "query returned no rows"}));
    return topology_run_by_id(connection, *text);
}

Result<void> finish_topology_run(Connection& connection, std::string_view run_id, std::string_view errors_json,
                                 const RunTotals& totals) {
    auto done = connection.execute(kFinishRun, totals.files_processed, totals.nodes_upserted, totals.edges_upserted,
                                   totals.nodes_deleted, totals.edges_deleted, errors_json, run_id);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

Result<std::int64_t> delete_edges_of_unregistered_extractors(Connection& connection, std::string_view project_id,
                                                             const std::vector<std::string>& names) {
    const std::string sql =
        "DELETE FROM topology_edge WHERE project_id = ? AND extractor NOT IN (" + parameter_marks(names.size()) + ")";
    auto statement = connection.prepare_uncached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->bind(1, Statement::to_value(project_id));
    for (std::size_t i = 0; i < names.size(); ++i) statement->bind(static_cast<int>(i) + 2, names[i]);
    return statement->run();
}

Result<std::unordered_set<std::string>> delete_orphan_topology_nodes(Connection& connection,
                                                                     std::string_view project_id) {
    auto ids = rows::select_rows(connection, kDeleteOrphans, rows::next_text_row_wrapped, project_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::unordered_set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

struct TopologyPassWrites::Statements {
    Statement find_node, insert_node, update_node;
    Statement find_edge, insert_edge, update_edge;
    Statement extractor_edges, delete_chunk;
    Connection* connection;
};

TopologyPassWrites::TopologyPassWrites(std::unique_ptr<Statements> statements) : statements_(std::move(statements)) {}
TopologyPassWrites::TopologyPassWrites(TopologyPassWrites&&) noexcept = default;
TopologyPassWrites::~TopologyPassWrites() = default;

Result<TopologyPassWrites> TopologyPassWrites::prepare(Connection& connection) {
    // Held for the whole pass, so kept out of the connection's small cache of constant texts.
    const std::string delete_chunk = delete_edges_sql(kDeleteChunk);
    const std::string_view texts[] = {kFindNode, kInsertNode, kUpdateNode, kFindEdge,
                                      kInsertEdge, kUpdateEdge, kExtractorEdges, delete_chunk};
    std::vector<Statement> prepared;
    prepared.reserve(std::size(texts));
    for (std::string_view text : texts) {
        auto statement = connection.prepare_uncached(text);
        if (!statement) return std::unexpected(std::move(statement.error()));
        prepared.push_back(std::move(*statement));
    }
    auto statements = std::unique_ptr<Statements>(new Statements{
        std::move(prepared[0]), std::move(prepared[1]), std::move(prepared[2]), std::move(prepared[3]),
        std::move(prepared[4]), std::move(prepared[5]), std::move(prepared[6]), std::move(prepared[7]), &connection});
    return TopologyPassWrites(std::move(statements));
}

Result<Upserted<TopologyNode>> TopologyPassWrites::upsert_node(const NodeUpsert& node) {
    Statements& s = *statements_;
    s.find_node.bind_all(node.project_id, node.kind, node.name, node.qualifier);
    auto stored = one_row<TopologyNode>(s.find_node, topology_node_from_row);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) {
        s.insert_node.bind_all(node.project_id, node.kind, node.name, node.qualifier, node.source_file,
                               node.source_line, node.attrs_json);
        auto inserted = written_row<TopologyNode>(s.insert_node, topology_node_from_row);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        return Upserted<TopologyNode>{std::move(*inserted), UpsertOutcome::Inserted};
    }
    if (same_payload(**stored, node)) return Upserted<TopologyNode>{std::move(**stored), UpsertOutcome::Unchanged};
    s.update_node.bind_all(node.source_file, node.source_line, node.attrs_json, (*stored)->id);
    auto updated = written_row<TopologyNode>(s.update_node, topology_node_from_row);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return Upserted<TopologyNode>{std::move(*updated), UpsertOutcome::Updated};
}

Result<Upserted<TopologyEdge>> TopologyPassWrites::upsert_edge(const EdgeUpsert& edge) {
    Statements& s = *statements_;
    s.find_edge.bind_all(edge.project_id, edge.source_id, edge.target_id, edge.relation, edge.extractor);
    auto stored = one_row<TopologyEdge>(s.find_edge, topology_edge_from_row);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) {
        s.insert_edge.bind_all(edge.project_id, edge.source_id, edge.target_id, edge.relation, edge.extractor,
                               edge.source_file, edge.source_line, edge.attrs_json);
        auto inserted = written_row<TopologyEdge>(s.insert_edge, topology_edge_from_row);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        return Upserted<TopologyEdge>{std::move(*inserted), UpsertOutcome::Inserted};
    }
    if (same_payload(**stored, edge)) return Upserted<TopologyEdge>{std::move(**stored), UpsertOutcome::Unchanged};
    s.update_edge.bind_all(edge.source_file, edge.source_line, edge.attrs_json, (*stored)->id);
    auto updated = written_row<TopologyEdge>(s.update_edge, topology_edge_from_row);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return Upserted<TopologyEdge>{std::move(*updated), UpsertOutcome::Updated};
}

Result<std::vector<EdgeSourceFile>> TopologyPassWrites::extractor_edges(std::string_view project_id,
                                                                        std::string_view extractor) {
    Statement& statement = statements_->extractor_edges;
    statement.bind_all(project_id, extractor);
    auto read = [](const Statement& row) -> rows::ReadResult<EdgeSourceFile> {
        rows::RowReader r(row);
        EdgeSourceFile edge{r.text(0), r.optional_text(1)};
        return r.finish(std::move(edge));
    };
    auto edges = rows::collect_rows(statement, [&](Statement& s) { return rows::step_wrapped<EdgeSourceFile>(s, read); });
    reuse(statement);
    if (!edges) return std::unexpected(std::move(edges.error()));
    return std::move(*edges);
}

Result<std::int64_t> TopologyPassWrites::delete_edges(const std::vector<std::string>& ids) {
    std::int64_t deleted = 0;
    for (std::size_t start = 0; start < ids.size(); start += kDeleteChunk) {
        const std::size_t count = std::min(kDeleteChunk, ids.size() - start);
        std::optional<Statement> last_chunk;
        if (count < kDeleteChunk) {
            auto prepared = statements_->connection->prepare_uncached(delete_edges_sql(count));
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            last_chunk.emplace(std::move(*prepared));
        }
        Statement& statement = last_chunk ? *last_chunk : statements_->delete_chunk;
        for (std::size_t i = 0; i < count; ++i) statement.bind(static_cast<int>(i) + 1, ids[start + i]);
        auto done = statement.run();
        reuse(statement);
        if (!done) return std::unexpected(std::move(done.error()));
        deleted += *done;
    }
    return deleted;
}

}  // namespace kestrune::db::queries
