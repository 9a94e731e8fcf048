// The writes of one topology pass. A pass runs in many short transactions, so what it writes stays
// out of sight until it is published: rows it inserts carry its pass number (`pass_born`), rows it
// removes are only marked (`pass_gone`), updates are staged beside the stored values, and the
// project's published pass number flips them all at once (schema/topology_pass_columns.hpp).
// Settling then makes the tables hold plainly what is visible, a bounded number of rows at a time.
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

// The project's published pass number; 0 for a project no pass has published.
Result<std::int64_t> published_topology_pass(Connection& connection, std::string_view project_id);

// Finishes the run and publishes `pass` for the project in one statement pair; the caller runs
// both in one transaction, so readers see the pass's rows exactly when its run is finished.
Result<void> publish_topology_pass(Connection& connection, std::string_view project_id, std::int64_t pass,
                                   std::string_view run_id, std::string_view errors_json, const RunTotals& totals);

// One settling step of the project against its published pass: drops the leftovers of a pass that
// never got published and applies what a published pass marked or staged, at most `limit` rows.
// Returns the rows it touched; 0 once the tables hold exactly what is visible.
Result<std::int64_t> settle_topology_step(Connection& connection, std::string_view project_id, std::int64_t published,
                                          std::int64_t limit);

// One visible stored edge as a pass compares it. The texts are views into the database's row
// buffer: valid only during the call that hands them out.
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

// Every visible node of the project, in no particular order.
Result<std::vector<TopologyNode>> visible_project_nodes(Connection& connection, std::string_view project_id);
// Hands every visible edge of the project to `visit`, in no particular order, without copying its
// texts (a project's edges outnumber its nodes). The same column checks as the row readers: a text
// column must hold valid UTF-8 text.
Result<void> visit_visible_project_edges(Connection& connection, std::string_view project_id,
                                         const std::function<void(const StoredEdgeView&)>& visit);

struct NodeInsert {
    std::string_view id;
    std::string_view project_id;
    std::string_view kind;
    std::string_view name;
    std::optional<std::string_view> qualifier;
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
};

struct EdgeInsert {
    std::string_view id;
    std::string_view project_id;
    std::string_view source_id;
    std::string_view target_id;
    std::string_view relation;
    std::string_view extractor;
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
};

// The new source_file, source_line and attrs_json of a stored node or edge.
struct StagedPayload {
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
};

// The statements of one batch of a pass `pass`, prepared on `connection`, which must outlive it.
// A batch is one transaction under one hold of the lock; the statements go with the batch.
class TopologyPassWrites {
public:
    static Result<TopologyPassWrites> prepare(Connection& connection, std::int64_t pass);
    TopologyPassWrites(TopologyPassWrites&&) noexcept;
    ~TopologyPassWrites();

    Result<void> insert_node(const NodeInsert& node);
    Result<void> insert_edge(const EdgeInsert& edge);
    // A node's staged update also stages updated_at = now.
    Result<void> stage_node_update(std::string_view id, const StagedPayload& payload);
    Result<void> stage_edge_update(std::string_view id, const StagedPayload& payload);
    // Marks rows gone, at most `kIdChunk` ids per statement.
    Result<void> mark_edges_gone(const std::vector<std::string_view>& ids);
    Result<void> mark_nodes_gone(const std::vector<std::string_view>& ids);

    static constexpr std::size_t kIdChunk = 500;

private:
    struct Statements;
    explicit TopologyPassWrites(std::unique_ptr<Statements> statements);
    Result<void> mark_gone(bool edges, const std::vector<std::string_view>& ids);
    std::unique_ptr<Statements> statements_;
};

}  // namespace kestrune::db::queries
