// The writes of one topology pass: the run row opened before and finished after the pass, the
// node and edge writes of what differs, and the deletes of stale edges and of nodes no edge
// touches.
//
// The caller holds the main connection under the labelled lock. Failures are AppError Database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/topology.hpp"

namespace kestrune::db::queries {

struct NodeUpsert {
    std::string project_id;
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json;
};

struct EdgeUpsert {
    std::string project_id;
    std::string source_id;
    std::string target_id;
    std::string relation;
    std::string extractor;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json;
};

// Opens a run ("started_at" now, counters 0, errors "[]"), committed at once, read back whole.
Result<TopologyRun> insert_topology_run(Connection& connection, std::string_view project_id, std::string_view trigger);

struct RunTotals {
    std::int64_t files_processed = 0;
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
};

// Sets "finished_at" now with the pass's counts; a missing run changes nothing and is no error.
Result<void> finish_topology_run(Connection& connection, std::string_view run_id, std::string_view errors_json,
                                 const RunTotals& totals);

// One stored edge as a pass compares it. The texts are views into the database's row buffer:
// valid only during the call that hands them out.
struct StoredEdgeView {
    std::string_view id;
    std::string_view source_id;
    std::string_view target_id;
    std::string_view relation;
    std::string_view extractor;
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
};

// The statements of one pass, prepared once and reused for every node and edge of it. Holds
// statements of `connection`, which must outlive it and not move meanwhile.
//
// A pass reads the project's stored nodes and edges once and decides in memory what differs, so
// an unchanged node or edge costs no statement at all; what it writes it reads back through
// RETURNING, as stored.
class TopologyPassWrites {
public:
    static Result<TopologyPassWrites> prepare(Connection& connection);
    TopologyPassWrites(TopologyPassWrites&&) noexcept;
    ~TopologyPassWrites();

    // Every stored node of the project, in no particular order.
    Result<std::vector<TopologyNode>> project_nodes(std::string_view project_id);
    // Hands every stored edge of the project to `visit`, in no particular order, without copying
    // its texts (a project's edges outnumber its nodes and are read on every pass). The same
    // column checks as the row readers: a text column must hold valid UTF-8 text.
    Result<void> visit_project_edges(std::string_view project_id,
                                     const std::function<void(const StoredEdgeView&)>& visit);

    Result<TopologyNode> insert_node(const NodeUpsert& node);
    // Sets source_file, source_line and attrs_json from `node`, and updated_at to now.
    Result<TopologyNode> update_node(std::string_view id, const NodeUpsert& node);
    Result<TopologyEdge> insert_edge(const EdgeUpsert& edge);
    // Sets source_file, source_line and attrs_json from `edge`; edges keep no update time.
    Result<TopologyEdge> update_edge(std::string_view id, const EdgeUpsert& edge);

    // Delete by id, at most `kDeleteChunk` ids per statement; the number of rows deleted.
    Result<std::int64_t> delete_edges(const std::vector<std::string>& ids);
    Result<std::int64_t> delete_nodes(const std::vector<std::string>& ids);

    static constexpr std::size_t kDeleteChunk = 500;

private:
    struct Statements;
    explicit TopologyPassWrites(std::unique_ptr<Statements> statements);
    Result<std::int64_t> delete_by_id(std::string_view table, const std::vector<std::string>& ids);
    std::unique_ptr<Statements> statements_;
};

}  // namespace kestrune::db::queries
