/*
 * Stores an extraction pass as numbered changes that are settled against one published number per
 * project. TopologyPassWrites inserts rows with their pass of birth, parks updates in staged
 * columns and marks removals, leaving the live columns of existing rows alone.
 * publish_topology_pass then records the pass as published, and settle_topology_step applies or
 * discards the leftovers by comparing their pass with that number, a limited number of rows per
 * call. No transaction is opened here, so grouping these steps is up to the caller.
 */
#include "db/queries/topology_writes.hpp"

#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/queries/topology_rows.hpp"
#include "db/rows/row_steps.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {

// UTC text of fixed width down to milliseconds, so that comparing it as text compares it by time;
// the run listings sort on started_at that way. It is a macro so that it can be joined into the
// constant SQL literals.
#define KESTRUNE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// No id is supplied, so the table provides it and RETURNING hands it back for the read that
// follows.
constexpr std::string_view kInsertRun =
    "INSERT INTO topology_extraction_run (project_id, started_at, trigger) VALUES (?1, " KESTRUNE_NOW ", ?2) RETURNING id";
constexpr std::string_view kFinishRun =
    "UPDATE topology_extraction_run SET finished_at = " KESTRUNE_NOW ", files_processed = ?1, nodes_upserted = ?2, "
    "edges_upserted = ?3, nodes_deleted = ?4, edges_deleted = ?5, errors_json = ?6 WHERE id = ?7";
constexpr std::string_view kPublishedPass = "SELECT pass FROM topology_published WHERE project_id = ?1";
// One row per project. The given pass replaces the stored one without a comparison, so keeping
// pass numbers rising is the caller's part.
constexpr std::string_view kPublish =
    "INSERT INTO topology_published (project_id, pass) VALUES (?1, ?2) "
    "ON CONFLICT (project_id) DO UPDATE SET pass = excluded.pass";

constexpr std::string_view kVisibleNodes = KESTRUNE_TOPOLOGY_NODE_COLUMNS " WHERE project_id = ?1";
// Eight columns, in the order in which stored_edge_view reads them by position. This is not the
// shared edge column list, so the shared edge reader cannot be used on these rows.
constexpr std::string_view kVisibleEdges =
    "SELECT id, source_id, target_id, relation, extractor, source_file, source_line, attrs_json "
    "FROM topology_edge_visible WHERE project_id = ?1";

constexpr std::string_view kInsertNode =
    "INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file, source_line, attrs_json, "
    "pass_born) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kInsertEdge =
    "INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, source_file, "
    "source_line, attrs_json, pass_born) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Staging leaves the live payload as it is until settling. A second staging of the same row
// overwrites the first, as there is one set of staged columns. Nodes also stage their update time,
// which edges do not have.
constexpr std::string_view kStageNode =
    "UPDATE topology_node SET pass_staged = ?1, staged_source_file = ?2, staged_source_line = ?3, "
    "staged_attrs_json = ?4, staged_updated_at = " KESTRUNE_NOW " WHERE id = ?5";
constexpr std::string_view kStageEdge =
    "UPDATE topology_edge SET pass_staged = ?1, staged_source_file = ?2, staged_source_line = ?3, "
    "staged_attrs_json = ?4 WHERE id = ?5";

// Settling, in an order that never breaks a reference: rows of an unpublished pass go first (a
// node's edges with it), then what a published pass marked gone, then the marks and staged updates
// of an unpublished pass are dropped and those of a published one applied. Each statement takes
// ?1 the project, ?2 the published pass and ?3 a row limit; the repeated "IS NOT NULL" and "> 0"
// terms let SQLite see that the partial indexes serve them.
#define KESTRUNE_ROWS_OF(table, where) \
    " WHERE rowid IN (SELECT rowid FROM " table " WHERE project_id = ?1 AND " where " LIMIT ?3)"
// Folding and clearing can share one UPDATE because SQL evaluates the right-hand sides against the
// row as it was, so the staged values are copied before they become NULL.
#define KESTRUNE_FOLD_PAYLOAD \
    "source_file = staged_source_file, source_line = staged_source_line, attrs_json = staged_attrs_json"
#define KESTRUNE_CLEAR_STAGED \
    "pass_staged = NULL, staged_source_file = NULL, staged_source_line = NULL, staged_attrs_json = NULL"
// With 5 published, a row born in pass 6 is deleted and one born in 5 stays; a row marked gone in
// 5 is deleted, while a mark from 6 is cleared; an update staged in 5 is folded in and one from 6
// is dropped. A row a statement has handled no longer meets its condition, so repeated calls make
// progress. The limit sits in a rowid subquery because SQLite accepts LIMIT directly on UPDATE or
// DELETE only when built with that option.
constexpr std::string_view kSettle[] = {
    "DELETE FROM topology_edge" KESTRUNE_ROWS_OF("topology_edge", "pass_born > 0 AND pass_born > ?2"),
    "DELETE FROM topology_node" KESTRUNE_ROWS_OF("topology_node", "pass_born > 0 AND pass_born > ?2"),
    "DELETE FROM topology_edge" KESTRUNE_ROWS_OF("topology_edge", "pass_gone IS NOT NULL AND pass_gone <= ?2"),
    "DELETE FROM topology_node" KESTRUNE_ROWS_OF("topology_node", "pass_gone IS NOT NULL AND pass_gone <= ?2"),
    "UPDATE topology_edge SET pass_gone = NULL" KESTRUNE_ROWS_OF("topology_edge", "pass_gone IS NOT NULL AND pass_gone > ?2"),
    "UPDATE topology_node SET pass_gone = NULL" KESTRUNE_ROWS_OF("topology_node", "pass_gone IS NOT NULL AND pass_gone > ?2"),
    "UPDATE topology_edge SET " KESTRUNE_FOLD_PAYLOAD ", " KESTRUNE_CLEAR_STAGED
        KESTRUNE_ROWS_OF("topology_edge", "pass_staged IS NOT NULL AND pass_staged <= ?2"),
    "UPDATE topology_node SET " KESTRUNE_FOLD_PAYLOAD ", updated_at = staged_updated_at, staged_updated_at = NULL, "
        KESTRUNE_CLEAR_STAGED KESTRUNE_ROWS_OF("topology_node", "pass_staged IS NOT NULL AND pass_staged <= ?2"),
    "UPDATE topology_edge SET " KESTRUNE_CLEAR_STAGED
        KESTRUNE_ROWS_OF("topology_edge", "pass_staged IS NOT NULL AND pass_staged > ?2"),
    "UPDATE topology_node SET staged_updated_at = NULL, " KESTRUNE_CLEAR_STAGED
        KESTRUNE_ROWS_OF("topology_node", "pass_staged IS NOT NULL AND pass_staged > ?2"),
};

#undef KESTRUNE_CLEAR_STAGED
#undef KESTRUNE_FOLD_PAYLOAD
#undef KESTRUNE_ROWS_OF
#undef KESTRUNE_NOW

// "UPDATE <table> SET pass_gone = ?1 WHERE id IN (?,?,?)" with `count` id marks; `table` is ours.
std::string mark_gone_sql(std::string_view table, std::size_t count) {
    // A bare ? takes the number after the highest one used so far, so the ids start at parameter
    // 2, which is where mark_gone binds them.
    std::string sql = "UPDATE ";
    sql.append(table).append(" SET pass_gone = ?1 WHERE id IN (");
    for (std::size_t i = 0; i < count; ++i) sql.append(i == 0 ? "?" : ",?");
    return sql.append(")");
}

// Runs a held write once; the statement is made ready for its next use either way.
Result<void> run_held(Statement& statement) {
    // The outcome is held in done before the reset, so the error of a failed run is still there to
    // return. An update whose id matches no row is a success here.
    auto done = statement.run();
    statement.reset();
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// A text column read in place: its bytes stay the database's until the statement moves on.
// NULL only where `nullable`; anything else that is not valid UTF-8 text fails like the row
// readers' reads.
rows::ReadResult<std::optional<std::string_view>> text_view(const Statement& row, int index, bool nullable) {
    // The type is asked for before the text is fetched, since SQLite leaves it undefined after a
    // conversion. A number is thus refused rather than turned into text.
    const int type = sqlite3_column_type(row.raw(), index);
    if (type == SQLITE_NULL && nullable) return std::optional<std::string_view>{};
    if (type != SQLITE_TEXT) return std::unexpected(rows::text_conversion_failure(index, "not text"));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
    // The length comes from SQLite and not from a terminator, so text with an embedded zero byte
    // keeps its full length. It is asked for after the text, so that it describes the same UTF-8
    // form.
    const std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), index)));
    if (!util::text::is_valid_utf8(text)) return std::unexpected(rows::text_conversion_failure(index, "invalid UTF-8"));
    return std::optional<std::string_view>{text};
}

// Fills a view whose text fields point into the statement's current row, so it must not be kept
// beyond the next step.
rows::ReadResult<StoredEdgeView> stored_edge_view(const Statement& row) {
    StoredEdgeView edge;
    // The order here is that of columns 0 to 4 of kVisibleEdges. These are read as not nullable,
    // so a successful read holds text and can be dereferenced twice.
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

}  // namespace

Result<TopologyRun> insert_topology_run(Connection& connection, std::string_view project_id, std::string_view trigger) {
    auto id = connection.query_value(kInsertRun, project_id, trigger);
    if (!id) return std::unexpected(std::move(id.error()));
    // A missing row and an id that is not text both give a null pointer and end in the same error.
    const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
    if (!text) return std::unexpected(AppError(DbError{1, 1, "query returned no rows"}));
    // The row is read back so that the caller also gets the values the database filled in, such as
    // the start time.
    return topology_run_by_id(connection, *text);
}

Result<void> finish_topology_run(Connection& connection, std::string_view run_id, std::string_view errors_json,
                                 const RunTotals& totals) {
    // Arguments follow the numbering in kFinishRun, where the errors are ?6 and the run id comes
    // last as ?7.
    auto done = connection.execute(kFinishRun, totals.files_processed, totals.nodes_upserted, totals.edges_upserted,
                                   totals.nodes_deleted, totals.edges_deleted, errors_json, run_id);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

Result<std::int64_t> published_topology_pass(Connection& connection, std::string_view project_id) {
    auto pass = connection.query_value(kPublishedPass, project_id);
    if (!pass) return std::unexpected(std::move(pass.error()));
    // A project that has never published counts as pass 0. Settling against 0 removes every row
    // born in a positive pass and keeps those born in pass 0.
    if (!*pass) return std::int64_t{0};
    const auto* number = std::get_if<std::int64_t>(&**pass);
    if (!number) return std::unexpected(AppError(DbError{1, 1, "topology_published.pass is not an integer"}));
    return *number;
}

Result<void> publish_topology_pass(Connection& connection, std::string_view project_id, std::int64_t pass,
                                   std::string_view run_id, std::string_view errors_json, const RunTotals& totals) {
    // The run is closed first, so if that fails the published number is untouched. If the second
    // write fails, the finished run stays written unless the caller rolls it back.
    if (auto finished = finish_topology_run(connection, run_id, errors_json, totals); !finished) return finished;
    auto done = connection.execute(kPublish, project_id, pass);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// Returns the number of rows handled. A result below a positive limit means every statement ran
// out of matching rows, so settling is complete; a result equal to the limit calls for another
// round.
Result<std::int64_t> settle_topology_step(Connection& connection, std::string_view project_id, std::int64_t published,
                                          std::int64_t limit) {
    std::int64_t touched = 0;
    for (std::string_view sql : kSettle) {
        if (touched >= limit) break;
        // All statements share one budget: with a limit of 100 and 30 rows handled by the first,
        // the second may take 70. The check above keeps this value positive, as a negative LIMIT
        // would mean no limit in SQLite.
        auto done = connection.execute(sql, project_id, published, limit - touched);
        if (!done) return std::unexpected(std::move(done.error()));
        touched += *done;
    }
    return touched;
}

Result<std::vector<TopologyNode>> visible_project_nodes(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kVisibleNodes, next_topology_node_row, project_id);
}

Result<void> visit_visible_project_edges(Connection& connection, std::string_view project_id,
                                         const std::function<void(const StoredEdgeView&)>& visit) {
    // Edges are streamed as views instead of being collected like the nodes above, so visit has to
    // copy any text it wants to keep. It cannot stop the read, and on an error it may already have
    // seen part of the edges.
    auto statement = connection.prepare_uncached(kVisibleEdges);
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->bind_all(project_id);
    for (;;) {
        auto has_row = statement->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return {};
        auto edge = stored_edge_view(*statement);
        if (!edge) return std::unexpected(AppError(std::move(edge.error())));
        visit(*edge);
    }
}

// The members stand in the order in which prepare fills them by position.
struct TopologyPassWrites::Statements {
    Statement insert_node, insert_edge, stage_node, stage_edge, gone_edge_chunk, gone_node_chunk;
    // Not owned: the connection has to outlive the writer, because mark_gone prepares further
    // statements on it.
    Connection* connection;
    std::int64_t pass;
};

TopologyPassWrites::TopologyPassWrites(std::unique_ptr<Statements> statements) : statements_(std::move(statements)) {}
// Move constructor and destructor are defined here, below Statements, because destroying the
// unique_ptr needs the complete type.
TopologyPassWrites::TopologyPassWrites(TopologyPassWrites&&) noexcept = default;
TopologyPassWrites::~TopologyPassWrites() = default;

Result<TopologyPassWrites> TopologyPassWrites::prepare(Connection& connection, std::int64_t pass) {
    // Held for the whole batch, so kept out of the connection's small cache of constant texts.
    const std::string gone_edges = mark_gone_sql("topology_edge", kIdChunk);
    const std::string gone_nodes = mark_gone_sql("topology_node", kIdChunk);
    // The order ties each text to its index in prepared and so to a member of Statements. All but
    // the last two are constants; those two refer to the local strings above, which must live
    // until the loop is done.
    const std::string_view texts[] = {kInsertNode, kInsertEdge, kStageNode, kStageEdge, gone_edges, gone_nodes};
    std::vector<Statement> prepared;
    prepared.reserve(std::size(texts));
    for (std::string_view text : texts) {
        auto statement = connection.prepare_uncached(text);
        // A failure here returns before a writer exists, and the statements already prepared are
        // released with the vector.
        if (!statement) return std::unexpected(std::move(statement.error()));
        prepared.push_back(std::move(*statement));
    }
    auto statements = std::unique_ptr<Statements>(
        new Statements{std::move(prepared[0]), std::move(prepared[1]), std::move(prepared[2]), std::move(prepared[3]),
                       std::move(prepared[4]), std::move(prepared[5]), &connection, pass});
    return TopologyPassWrites(std::move(statements));
}

// The pass is bound last, as pass_born. Settling treats the row as unpublished, and deletes it,
// while the published number is lower than this pass.
Result<void> TopologyPassWrites::insert_node(const NodeInsert& node) {
    Statement& statement = statements_->insert_node;
    statement.bind_all(node.id, node.project_id, node.kind, node.name, node.qualifier, node.source_file,
                       node.source_line, node.attrs_json, statements_->pass);
    return run_held(statement);
}

Result<void> TopologyPassWrites::insert_edge(const EdgeInsert& edge) {
    Statement& statement = statements_->insert_edge;
    statement.bind_all(edge.id, edge.project_id, edge.source_id, edge.target_id, edge.relation, edge.extractor,
                       edge.source_file, edge.source_line, edge.attrs_json, statements_->pass);
    return run_held(statement);
}

// The pass comes first and the id last, following kStageNode and not the order of the parameters.
Result<void> TopologyPassWrites::stage_node_update(std::string_view id, const StagedPayload& payload) {
    Statement& statement = statements_->stage_node;
    statement.bind_all(statements_->pass, payload.source_file, payload.source_line, payload.attrs_json, id);
    return run_held(statement);
}

Result<void> TopologyPassWrites::stage_edge_update(std::string_view id, const StagedPayload& payload) {
    Statement& statement = statements_->stage_edge;
    statement.bind_all(statements_->pass, payload.source_file, payload.source_line, payload.attrs_json, id);
    return run_held(statement);
}

Result<void> TopologyPassWrites::mark_edges_gone(const std::vector<std::string_view>& ids) { return mark_gone(true, ids); }
Result<void> TopologyPassWrites::mark_nodes_gone(const std::vector<std::string_view>& ids) { return mark_gone(false, ids); }

// Marks the ids in groups of kIdChunk, reusing the prepared statement for full groups. If kIdChunk
// were 100, 250 ids would run it twice and then a statement made for 50. An empty list runs
// nothing and succeeds.
Result<void> TopologyPassWrites::mark_gone(bool edges, const std::vector<std::string_view>& ids) {
    const std::string_view table = edges ? "topology_edge" : "topology_node";
    Statement& full_chunk = edges ? statements_->gone_edge_chunk : statements_->gone_node_chunk;
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
        const std::size_t count = std::min(kIdChunk, ids.size() - start);
        // Only the last chunk may be short; its statement is made for its size.
        std::optional<Statement> short_chunk;
        if (count < kIdChunk) {
            auto prepared = statements_->connection->prepare_uncached(mark_gone_sql(table, count));
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            short_chunk.emplace(std::move(*prepared));
        }
        // short_chunk is declared outside the branch that fills it so that this reference stays
        // valid through the run.
        Statement& statement = short_chunk ? *short_chunk : full_chunk;
        statement.bind(1, statements_->pass);
        for (std::size_t i = 0; i < count; ++i) statement.bind(static_cast<int>(i) + 2, std::string(ids[start + i]));
        // The first failure ends the call, while groups already run keep their marks unless the
        // caller rolls them back.
        if (auto done = run_held(statement); !done) return done;
    }
    return {};
}

}  // namespace kestrune::db::queries
