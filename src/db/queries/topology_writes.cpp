#include "db/queries/topology_writes.hpp"

#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/queries/topology_rows.hpp"
#include "db/rows/row_steps.hpp"
#include "util/text.hpp"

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

constexpr std::string_view kProjectNodes = KESTRUNE_TOPOLOGY_NODE_COLUMNS " WHERE project_id = ?1";
constexpr std::string_view kProjectEdges =
    "SELECT id, source_id, target_id, relation, extractor, source_file, source_line, attrs_json FROM topology_edge "
    "WHERE project_id = ?1";
constexpr std::string_view kInsertNode =
    "INSERT INTO topology_node (project_id, kind, name, qualifier, source_file, source_line, attrs_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)" KESTRUNE_NODE_RETURNING;
constexpr std::string_view kUpdateNode =
    "UPDATE topology_node SET source_file = ?1, source_line = ?2, attrs_json = ?3, updated_at = " KESTRUNE_NOW
    " WHERE id = ?4" KESTRUNE_NODE_RETURNING;
constexpr std::string_view kInsertEdge =
    "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, source_file, source_line, "
    "attrs_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)" KESTRUNE_EDGE_RETURNING;
constexpr std::string_view kUpdateEdge =
    "UPDATE topology_edge SET source_file = ?1, source_line = ?2, attrs_json = ?3 WHERE id = ?4" KESTRUNE_EDGE_RETURNING;

#undef KESTRUNE_EDGE_RETURNING
#undef KESTRUNE_NODE_RETURNING
#undef KESTRUNE_NOW

// "DELETE FROM <table> WHERE id IN (?,?,?)" with `count` marks; `table` is one of ours.
std::string delete_by_id_sql(std::string_view table, std::size_t count) {
    std::string sql = "DELETE FROM ";
    sql.append(table).append(" WHERE id IN (");
    for (std::size_t i = 0; i < count; ++i) sql.append(i == 0 ? "?" : ",?");
    return sql.append(")");
}

// Steps a held write with RETURNING once and reads its row; the statement is made ready for its
// next use either way. No row means the row it named is gone: a failure like any other.
template <typename Row, typename Read>
Result<Row> written_row(Statement& statement, Read read) {
    auto has_row = statement.step();
    if (!has_row || !*has_row) {
        statement.reset();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        return std::unexpected(AppError(DbError{1, 1, "query returned no rows"}));
    }
    auto row = read(static_cast<const Statement&>(statement));
    // Stepping on to the end finishes the write before the statement is reset.
    auto done = statement.step();
    statement.reset();
    if (!row) return std::unexpected(AppError(std::move(row.error())));
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*row);
}

// A text column read in place: its bytes stay the database's until the statement moves on.
// NULL only where `nullable`; anything else that is not valid UTF-8 text fails like the row
// readers' reads.
rows::ReadResult<std::optional<std::string_view>> text_view(const Statement& row, int index, bool nullable) {
    const int type = sqlite3_column_type(row.raw(), index);
    if (type == SQLITE_NULL && nullable) return std::optional<std::string_view>{};
    if (type != SQLITE_TEXT) return std::unexpected(rows::text_conversion_failure(index, "not text"));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
    const std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), index)));
    if (!util::text::is_valid_utf8(text)) return std::unexpected(rows::text_conversion_failure(index, "invalid UTF-8"));
    return std::optional<std::string_view>{text};
}

rows::ReadResult<StoredEdgeView> stored_edge_view(const Statement& row) {
    StoredEdgeView edge;
    std::string_view* required[] = {&edge.id, &edge.source_id, &edge.target_id, &edge.relation, &edge.extractor};
    for (int i = 0; i < 5; ++i) {
        auto text = text_view(row, i, false);
        if (!text) return std::unexpected(std::move(text.error()));
        *required[i] = **text;
    }
    auto file = text_view(row, 5, true);
    if (!file) return std::unexpected(std::move(file.error()));
    edge.source_file = *file;
    auto line = rows::read_optional_integer(row, 6);
    if (!line) return std::unexpected(std::move(line.error()));
    edge.source_line = *line;
    auto attrs = text_view(row, 7, false);
    if (!attrs) return std::unexpected(std::move(attrs.error()));
    edge.attrs_json = **attrs;
    return edge;
}

template <typename Row, typename Step>
Result<std::vector<Row>> all_rows(Statement& statement, std::string_view project_id, Step step) {
    statement.bind_all(project_id);
    auto rows = rows::collect_rows(statement, step);
    statement.reset();
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::move(*rows);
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

struct TopologyPassWrites::Statements {
    Statement project_nodes, project_edges;
    Statement insert_node, update_node, insert_edge, update_edge;
    Statement delete_edge_chunk, delete_node_chunk;
    Connection* connection;
};

TopologyPassWrites::TopologyPassWrites(std::unique_ptr<Statements> statements) : statements_(std::move(statements)) {}
TopologyPassWrites::TopologyPassWrites(TopologyPassWrites&&) noexcept = default;
TopologyPassWrites::~TopologyPassWrites() = default;

Result<TopologyPassWrites> TopologyPassWrites::prepare(Connection& connection) {
    // Held for the whole pass, so kept out of the connection's small cache of constant texts.
    const std::string delete_edges = delete_by_id_sql("topology_edge", kDeleteChunk);
    const std::string delete_nodes = delete_by_id_sql("topology_node", kDeleteChunk);
    const std::string_view texts[] = {kProjectNodes, kProjectEdges, kInsertNode,  kUpdateNode,
                                      kInsertEdge,   kUpdateEdge,   delete_edges, delete_nodes};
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

Result<std::vector<TopologyNode>> TopologyPassWrites::project_nodes(std::string_view project_id) {
    return all_rows<TopologyNode>(statements_->project_nodes, project_id, next_topology_node_row);
}

Result<void> TopologyPassWrites::visit_project_edges(std::string_view project_id,
                                                     const std::function<void(const StoredEdgeView&)>& visit) {
    Statement& statement = statements_->project_edges;
    statement.bind_all(project_id);
    for (;;) {
        auto has_row = statement.step();
        if (!has_row || !*has_row) {
            statement.reset();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            return {};
        }
        auto edge = stored_edge_view(statement);
        if (!edge) {
            statement.reset();
            return std::unexpected(AppError(std::move(edge.error())));
        }
        visit(*edge);
    }
}

Result<TopologyNode> TopologyPassWrites::insert_node(const NodeUpsert& node) {
    Statement& statement = statements_->insert_node;
    statement.bind_all(node.project_id, node.kind, node.name, node.qualifier, node.source_file, node.source_line,
                       node.attrs_json);
    return written_row<TopologyNode>(statement, topology_node_from_row);
}

Result<TopologyNode> TopologyPassWrites::update_node(std::string_view id, const NodeUpsert& node) {
    Statement& statement = statements_->update_node;
    statement.bind_all(node.source_file, node.source_line, node.attrs_json, id);
    return written_row<TopologyNode>(statement, topology_node_from_row);
}

Result<TopologyEdge> TopologyPassWrites::insert_edge(const EdgeUpsert& edge) {
    Statement& statement = statements_->insert_edge;
    statement.bind_all(edge.project_id, edge.source_id, edge.target_id, edge.relation, edge.extractor,
                       edge.source_file, edge.source_line, edge.attrs_json);
    return written_row<TopologyEdge>(statement, topology_edge_from_row);
}

Result<TopologyEdge> TopologyPassWrites::update_edge(std::string_view id, const EdgeUpsert& edge) {
    Statement& statement = statements_->update_edge;
    statement.bind_all(edge.source_file, edge.source_line, edge.attrs_json, id);
    return written_row<TopologyEdge>(statement, topology_edge_from_row);
}

Result<std::int64_t> TopologyPassWrites::delete_edges(const std::vector<std::string>& ids) {
    return delete_by_id("topology_edge", ids);
}

Result<std::int64_t> TopologyPassWrites::delete_nodes(const std::vector<std::string>& ids) {
    return delete_by_id("topology_node", ids);
}

Result<std::int64_t> TopologyPassWrites::delete_by_id(std::string_view table, const std::vector<std::string>& ids) {
    Statement& full_chunk = table == "topology_edge" ? statements_->delete_edge_chunk : statements_->delete_node_chunk;
    std::int64_t deleted = 0;
    for (std::size_t start = 0; start < ids.size(); start += kDeleteChunk) {
        const std::size_t count = std::min(kDeleteChunk, ids.size() - start);
        // Only the last chunk may be short; its statement is made for its size.
        std::optional<Statement> short_chunk;
        if (count < kDeleteChunk) {
            auto prepared = statements_->connection->prepare_uncached(delete_by_id_sql(table, count));
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            short_chunk.emplace(std::move(*prepared));
        }
        Statement& statement = short_chunk ? *short_chunk : full_chunk;
        for (std::size_t i = 0; i < count; ++i) statement.bind(static_cast<int>(i) + 1, ids[start + i]);
        auto done = statement.run();
        statement.reset();
        if (!done) return std::unexpected(std::move(done.error()));
        deleted += *done;
    }
    return deleted;
}

}  // namespace kestrune::db::queries
