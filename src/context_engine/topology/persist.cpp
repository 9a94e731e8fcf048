#include "context_engine/topology/persist.hpp"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "context_engine/topology/preserved_paths.hpp"
#include "context_engine/topology/route_path.hpp"
#include "db/connection.hpp"
#include "db/queries/topology_writes.hpp"
#include "util/json/writer.hpp"

namespace kestrune::context_engine::topology {

namespace {

using db::queries::EdgeUpsert;
using db::queries::NodeUpsert;
using db::queries::TopologyPassWrites;
using db::queries::UpsertOutcome;

// The kind whose nodes an edge may also reach through the route normal form.
constexpr std::string_view kRouteKind = "route";

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_optional(const std::optional<std::string>& text) {
    // Absent and empty are different keys, so they hash apart too.
    return text ? std::hash<std::string>{}(*text) : 0x51ed270b27d3c9a1ULL;
}

struct NodeKeyHash {
    std::size_t operator()(const NodeKey& key) const {
        std::size_t h = std::hash<std::string>{}(key.kind);
        h = combine(h, std::hash<std::string>{}(key.name));
        return combine(h, hash_optional(key.qualifier));
    }
};

struct EdgeIdentity {
    std::string source_id;
    std::string target_id;
    std::string relation;
    std::string extractor;
    bool operator==(const EdgeIdentity&) const = default;
};

struct EdgeIdentityHash {
    std::size_t operator()(const EdgeIdentity& edge) const {
        std::size_t h = std::hash<std::string>{}(edge.source_id);
        h = combine(h, std::hash<std::string>{}(edge.target_id));
        h = combine(h, std::hash<std::string>{}(edge.relation));
        return combine(h, std::hash<std::string>{}(edge.extractor));
    }
};

// A normalized route path under one qualifier (or none).
struct RouteAlias {
    std::string path;
    std::optional<std::string> qualifier;
    bool operator==(const RouteAlias&) const = default;
};

struct RouteAliasHash {
    std::size_t operator()(const RouteAlias& alias) const {
        return combine(std::hash<std::string>{}(alias.path), hash_optional(alias.qualifier));
    }
};

// Route nodes by normalized path: a key two different nodes claim is ambiguous for good and
// resolves nothing.
class RouteAliasIndex {
public:
    void add(RouteAlias alias, const std::string& node_id) {
        auto [it, added] = ids_.try_emplace(std::move(alias), node_id);
        if (!added && it->second && *it->second != node_id) it->second.reset();
    }
    const std::string* find(const RouteAlias& alias) const {
        auto it = ids_.find(alias);
        return it != ids_.end() && it->second ? &*it->second : nullptr;
    }

private:
    std::unordered_map<RouteAlias, std::optional<std::string>, RouteAliasHash> ids_;
};

// What the pass's transaction did.
struct Applied {
    std::int64_t nodes_upserted = 0;
    std::int64_t edges_upserted = 0;
    std::int64_t nodes_deleted = 0;
    std::int64_t edges_deleted = 0;
    std::int64_t nodes_changed = 0;
    std::int64_t edges_changed = 0;
};

// Every node draft of every output in order; a later draft of the same key replaces the earlier
// one whole, in its place.
std::vector<NodeUpsert> merged_node_drafts(const std::string& project_id, const WalkOutput& walk, Applied& counts) {
    std::vector<NodeUpsert> pending;
    std::unordered_map<NodeKey, std::size_t, NodeKeyHash> position;
    for (const ExtractorOutput& output : walk.outputs) {
        for (const NodeDraft& draft : output.extraction.nodes) {
            ++counts.nodes_upserted;
            NodeUpsert upsert{project_id,         draft.kind,        draft.name,      draft.qualifier,
                              draft.source_file, draft.source_line, draft.attrs_json};
            auto [it, added] = position.try_emplace(NodeKey{draft.kind, draft.name, draft.qualifier}, pending.size());
            if (added) pending.push_back(std::move(upsert));
            else pending[it->second] = std::move(upsert);
        }
    }
    return pending;
}

RouteAliasIndex route_aliases(const std::unordered_map<NodeKey, std::string, NodeKeyHash>& node_ids) {
    RouteAliasIndex index;
    for (const auto& [key, id] : node_ids) {
        if (key.kind != kRouteKind) continue;
        std::string path = normalize_route_template(key.name);
        if (key.qualifier) index.add(RouteAlias{path, key.qualifier}, id);
        index.add(RouteAlias{std::move(path), std::nullopt}, id);
    }
    return index;
}

const std::string* target_id(const NodeKey& target, const std::unordered_map<NodeKey, std::string, NodeKeyHash>& node_ids,
                             const RouteAliasIndex& routes) {
    if (auto it = node_ids.find(target); it != node_ids.end()) return &it->second;
    if (target.kind != kRouteKind) return nullptr;
    return routes.find(RouteAlias{normalize_route_template(target.name), target.qualifier});
}

Result<std::int64_t> delete_stale_extractor_edges(TopologyPassWrites& writes, const std::string& project_id,
                                                  const std::string& extractor,
                                                  const std::unordered_set<std::string>& written,
                                                  const WalkOutput& walk) {
    auto stored = writes.extractor_edges(project_id, extractor);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::vector<std::string> stale;
    for (auto& edge : *stored) {
        if (written.contains(edge.id)) continue;
        if (edge.source_file && is_preserved_path(walk.unreadable_dirs, walk.unreadable_files, *edge.source_file)) {
            continue;
        }
        stale.push_back(std::move(edge.id));
    }
    return writes.delete_edges(stale);
}

// Steps 3 to 10 of a pass, inside its transaction.
Result<Applied> apply_pass(db::Connection& connection, const ExtractorRegistry& registry, const std::string& project_id,
                           const WalkOutput& walk) {
    Applied counts;
    auto writes = TopologyPassWrites::prepare(connection);
    if (!writes) return std::unexpected(std::move(writes.error()));

    std::unordered_map<NodeKey, std::string, NodeKeyHash> node_ids;
    std::unordered_set<std::string> inserted_nodes;
    std::unordered_set<std::string> updated_nodes;
    for (NodeUpsert& node : merged_node_drafts(project_id, walk, counts)) {
        auto upserted = writes->upsert_node(node);
        if (!upserted) return std::unexpected(std::move(upserted.error()));
        if (upserted->outcome == UpsertOutcome::Inserted) inserted_nodes.insert(upserted->row.id);
        if (upserted->outcome == UpsertOutcome::Updated) updated_nodes.insert(upserted->row.id);
        node_ids.insert_or_assign(NodeKey{std::move(node.kind), std::move(node.name), std::move(node.qualifier)},
                                  std::move(upserted->row.id));
    }
    const RouteAliasIndex routes = route_aliases(node_ids);

    // Edge drafts whose two ends were both drafted in this pass; the rest are dropped unseen.
    std::vector<EdgeUpsert> pending_edges;
    std::unordered_map<EdgeIdentity, std::size_t, EdgeIdentityHash> edge_position;
    std::unordered_map<std::string, std::unordered_set<std::string>> written_by_extractor;
    for (const ExtractorOutput& output : walk.outputs) {
        written_by_extractor.try_emplace(output.name);
        if (node_ids.empty()) continue;
        for (const EdgeDraft& draft : output.extraction.edges) {
            auto source = node_ids.find(draft.source);
            if (source == node_ids.end()) continue;
            const std::string* target = target_id(draft.target, node_ids, routes);
            if (!target) continue;
            ++counts.edges_upserted;
            EdgeUpsert upsert{project_id,         source->second,    *target,        draft.relation, output.name,
                              draft.source_file, draft.source_line, draft.attrs_json};
            auto [it, added] = edge_position.try_emplace(
                EdgeIdentity{upsert.source_id, upsert.target_id, upsert.relation, upsert.extractor}, pending_edges.size());
            if (added) pending_edges.push_back(std::move(upsert));
            else pending_edges[it->second] = std::move(upsert);
        }
    }
    edge_position.clear();

    std::int64_t changed_edges = 0;
    for (const EdgeUpsert& edge : pending_edges) {
        auto upserted = writes->upsert_edge(edge);
        if (!upserted) return std::unexpected(std::move(upserted.error()));
        if (upserted->outcome != UpsertOutcome::Unchanged) ++changed_edges;
        written_by_extractor[edge.extractor].insert(std::move(upserted->row.id));
    }

    if (walk.repo_present) {
        for (const auto& [extractor, written] : written_by_extractor) {
            auto deleted = delete_stale_extractor_edges(*writes, project_id, extractor, written, walk);
            if (!deleted) return std::unexpected(std::move(deleted.error()));
            counts.edges_deleted += *deleted;
        }
        std::vector<std::string> registered;
        registered.reserve(registry.size());
        for (const auto& extractor : registry) registered.emplace_back(extractor->name());
        auto deleted = db::queries::delete_edges_of_unregistered_extractors(connection, project_id, registered);
        if (!deleted) return std::unexpected(std::move(deleted.error()));
        counts.edges_deleted += *deleted;
    }

    auto orphans = db::queries::delete_orphan_topology_nodes(connection, project_id);
    if (!orphans) return std::unexpected(std::move(orphans.error()));
    counts.nodes_deleted = static_cast<std::int64_t>(orphans->size());

    // A node inserted and dropped again in this pass was never visible: it changed nothing.
    for (const auto& id : inserted_nodes) counts.nodes_changed += orphans->contains(id) ? 0 : 1;
    for (const auto& id : *orphans) counts.nodes_changed += inserted_nodes.contains(id) ? 0 : 1;
    for (const auto& id : updated_nodes) counts.nodes_changed += orphans->contains(id) ? 0 : 1;
    counts.edges_changed = changed_edges + counts.edges_deleted;
    return counts;
}

std::string errors_json(const std::vector<std::string>& errors) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& error : errors) writer.value(error);
    writer.end_array();
    return writer.take();
}

void roll_back(db::Connection& connection) {
    // A failed rollback leaves nothing more to undo: SQLite has already ended the transaction.
    (void)connection.execute_batch("ROLLBACK");
}

}  // namespace

bool is_preserved_path(const std::vector<std::string>& unreadable_dirs, const std::set<std::string>& unreadable_files,
                       std::string_view path) {
    if (unreadable_files.contains(std::string(path))) return true;
    for (const std::string& dir : unreadable_dirs) {
        if (dir.empty()) return true;
        if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/') return true;
    }
    return false;
}

Result<PersistOutcome> persist_topology_extraction(db::Connection& connection, const ExtractorRegistry& registry,
                                                   const std::string& project_id,
                                                   services::changes::TopologyTrigger trigger, const WalkOutput& walk) {
    // The run row is committed before the pass's transaction, so a pass that fails later leaves
    // it open (finished_at null) as its trace.
    auto run = db::queries::insert_topology_run(connection, project_id, services::changes::topology_trigger_text(trigger));
    if (!run) return std::unexpected(std::move(run.error()));

    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
        return fail(AppError::other("tx: " + begun.error().payload_text()));
    }
    auto applied = apply_pass(connection, registry, project_id, walk);
    if (!applied) {
        roll_back(connection);
        return std::unexpected(std::move(applied.error()));
    }
    if (auto committed = connection.execute_batch("COMMIT"); !committed) {
        roll_back(connection);
        return fail(AppError::other("commit: " + committed.error().payload_text()));
    }

    PersistOutcome outcome;
    outcome.run_id = std::move(run->id);
    outcome.errors = walk.errors;
    outcome.nodes_upserted = applied->nodes_upserted;
    outcome.edges_upserted = applied->edges_upserted;
    outcome.nodes_deleted = applied->nodes_deleted;
    outcome.edges_deleted = applied->edges_deleted;
    outcome.nodes_changed = applied->nodes_changed;
    outcome.edges_changed = applied->edges_changed;
    outcome.files_processed = static_cast<std::int64_t>(walk.files.size());

    const db::queries::RunTotals totals{outcome.files_processed, outcome.nodes_upserted, outcome.edges_upserted,
                                        outcome.nodes_deleted, outcome.edges_deleted};
    if (auto finished = db::queries::finish_topology_run(connection, outcome.run_id, errors_json(walk.errors), totals);
        !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return outcome;
}

}  // namespace kestrune::context_engine::topology
