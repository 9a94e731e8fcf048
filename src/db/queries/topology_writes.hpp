// The writes of one topology pass: the run row opened before and finished after the pass, node
// and edge upserts that write only what differs, and the deletes of stale edges and of nodes no
// edge touches.
//
// The caller holds the main connection under the labelled lock. Failures are AppError Database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

enum class UpsertOutcome { Inserted, Updated, Unchanged };

template <typename Row>
struct Upserted {
    Row row;
    UpsertOutcome outcome = UpsertOutcome::Unchanged;
};

// A stored edge as the stale-edge sweep sees it.
struct EdgeSourceFile {
    std::string id;
    std::optional<std::string> source_file;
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

// Deletes every edge of the project whose extractor is not one of `names` (all of them when
// `names` is empty); the number deleted.
Result<std::int64_t> delete_edges_of_unregistered_extractors(Connection& connection, std::string_view project_id,
                                                             const std::vector<std::string>& names);

// Deletes the project's nodes that no edge leaves or enters; their ids.
Result<std::unordered_set<std::string>> delete_orphan_topology_nodes(Connection& connection,
                                                                     std::string_view project_id);

// The statements of one pass, prepared once and reused for every node and edge of it. Holds
// statements of `connection`, which must outlive it and not move meanwhile.
class TopologyPassWrites {
public:
    static Result<TopologyPassWrites> prepare(Connection& connection);
    TopologyPassWrites(TopologyPassWrites&&) noexcept;
    ~TopologyPassWrites();

    // Looks the node up by project, kind, name and qualifier (absent matches absent only); inserts
    // it, updates its source_file, source_line and attrs_json (and updated_at) when one differs,
    // or leaves it untouched. The row as stored afterwards.
    Result<Upserted<TopologyNode>> upsert_node(const NodeUpsert& node);
    // The same by project, source, target, relation and extractor; edges keep no update time.
    Result<Upserted<TopologyEdge>> upsert_edge(const EdgeUpsert& edge);

    // Every stored edge of one extractor of the project, with its source file.
    Result<std::vector<EdgeSourceFile>> extractor_edges(std::string_view project_id, std::string_view extractor);
    // Deletes edges by id, at most `kDeleteChunk` ids per statement; the number deleted.
    Result<std::int64_t> delete_edges(const std::vector<std::string>& ids);

    static constexpr std::size_t kDeleteChunk = 500;

private:
    struct Statements;
    explicit TopologyPassWrites(std::unique_ptr<Statements> statements);
    std::unique_ptr<Statements> statements_;
};

}  // namespace kestrune::db::queries
