#include "context_engine/topology/persist.hpp"

#include <deque>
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
using db::queries::TopologyNode;
using db::queries::TopologyPassWrites;

// The kind whose nodes an edge may also reach through the route normal form.
constexpr std::string_view kRouteKind = "route";

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::size_t hash_optional(const std::optional<std::string_view>& text) {
    // Absent and empty are different keys, so they hash apart too.
    return text ? hash_text(*text) : 0x51ed270b27d3c9a1ULL;
}

// A node's identity over text that outlives the map it keys: the pass's drafts or stored rows.
struct NodeKeyView {
    std::string_view kind;
    std::string_view name;
    std::optional<std::string_view> qualifier;
    bool operator==(const NodeKeyView&) const = default;
};

template <typename Node>
NodeKeyView key_of(const Node& node) {
    std::optional<std::string_view> qualifier;
    if (node.qualifier) qualifier = *node.qualifier;
    return NodeKeyView{node.kind, node.name, qualifier};
}

struct NodeKeyHash {
    std::size_t operator()(const NodeKeyView& key) const {
        return combine(combine(hash_text(key.kind), hash_text(key.name)), hash_optional(key.qualifier));
    }
};

// An edge's identity within the project, over text that outlives the map it keys.
struct EdgeKeyView {
    std::string_view source_id;
    std::string_view target_id;
    std::string_view relation;
    std::string_view extractor;
    bool operator==(const EdgeKeyView&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKeyView& edge) const {
        std::size_t h = combine(hash_text(edge.source_id), hash_text(edge.target_id));
        return combine(combine(h, hash_text(edge.relation)), hash_text(edge.extractor));
    }
};

// A normalized route path under one qualifier (or none).
struct RouteAlias {
    std::string path;
    std::optional<std::string_view> qualifier;
    bool operator==(const RouteAlias&) const = default;
};

struct RouteAliasHash {
    std::size_t operator()(const RouteAlias& alias) const {
        return combine(hash_text(alias.path), hash_optional(alias.qualifier));
    }
};

// Route nodes by normalized path: a key two different nodes claim is ambiguous for good and
// resolves nothing.
class RouteAliasIndex {
public:
    void add(RouteAlias alias, const std::string& node_id) {
        auto [it, added] = ids_.try_emplace(std::move(alias), &node_id);
        if (!added && it->second && *it->second != node_id) it->second = nullptr;
    }
    const std::string* find(const RouteAlias& alias) const {
        auto it = ids_.find(alias);
        return it != ids_.end() ? it->second : nullptr;
    }

private:
    std::unordered_map<RouteAlias, const std::string*, RouteAliasHash> ids_;
};

using NodeIds = std::unordered_map<NodeKeyView, std::string, NodeKeyHash>;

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
std::vector<const NodeDraft*> merged_node_drafts(const WalkOutput& walk, Applied& counts) {
    std::vector<const NodeDraft*> pending;
    std::unordered_map<NodeKeyView, std::size_t, NodeKeyHash> position;
    for (const ExtractorOutput& output : walk.outputs) {
        for (const NodeDraft& draft : output.extraction.nodes) {
            ++counts.nodes_upserted;
            auto [it, added] = position.try_emplace(key_of(draft), pending.size());
            if (added) pending.push_back(&draft);
            else pending[it->second] = &draft;
        }
    }
    return pending;
}

RouteAliasIndex route_aliases(const NodeIds& node_ids) {
    RouteAliasIndex index;
    for (const auto& [key, id] : node_ids) {
        if (key.kind != kRouteKind) continue;
        std::string path = normalize_route_template(key.name);
        if (key.qualifier) index.add(RouteAlias{path, key.qualifier}, id);
        index.add(RouteAlias{std::move(path), std::nullopt}, id);
    }
    return index;
}

const std::string* target_id(const NodeKey& target, const NodeIds& node_ids, const RouteAliasIndex& routes) {
    const NodeKeyView key = key_of(target);
    if (auto it = node_ids.find(key); it != node_ids.end()) return &it->second;
    if (target.kind != kRouteKind) return nullptr;
    return routes.find(RouteAlias{normalize_route_template(target.name), key.qualifier});
}

template <typename Stored, typename Draft>
bool same_payload(const Stored& stored, const Draft& draft) {
    return stored.source_file == draft.source_file && stored.source_line == draft.source_line &&
           stored.attrs_json == draft.attrs_json;
}

// The nodes of the pass: each merged draft matched against the stored node of its key, written
// only when it is new or its source_file, source_line or attrs_json differ.
struct NodesWritten {
    NodeIds ids;                                 // drafted key -> stored id
    std::vector<std::string> inserted;           // ids
    std::unordered_set<std::string> updated;     // ids
};

Result<NodesWritten> write_nodes(TopologyPassWrites& writes, const std::string& project_id,
                                 const std::vector<const NodeDraft*>& drafts, const std::vector<TopologyNode>& stored) {
    std::unordered_map<NodeKeyView, const TopologyNode*, NodeKeyHash> stored_by_key;
    stored_by_key.reserve(stored.size());
    for (const TopologyNode& node : stored) stored_by_key.try_emplace(key_of(node), &node);

    NodesWritten written;
    written.ids.reserve(drafts.size());
    for (const NodeDraft* draft : drafts) {
        const NodeKeyView key = key_of(*draft);
        auto found = stored_by_key.find(key);
        if (found != stored_by_key.end() && same_payload(*found->second, *draft)) {
            written.ids.try_emplace(key, found->second->id);
            continue;
        }
        const NodeUpsert upsert{project_id,          draft->kind,        draft->name,      draft->qualifier,
                                draft->source_file, draft->source_line, draft->attrs_json};
        auto row = found == stored_by_key.end() ? writes.insert_node(upsert)
                                                : writes.update_node(found->second->id, upsert);
        if (!row) return std::unexpected(std::move(row.error()));
        if (found == stored_by_key.end()) written.inserted.push_back(row->id);
        else written.updated.insert(row->id);
        written.ids.try_emplace(key, std::move(row->id));
    }
    return written;
}

// One resolved edge draft, pointing into the pass's drafts and node ids.
struct PendingEdge {
    const EdgeDraft* draft;
    const std::string* source_id;
    const std::string* target_id;
    const std::string* extractor;
};

// Edge drafts whose two ends were both drafted in this pass, merged by identity (a later draft
// replaces an earlier one in its place); the rest are dropped unseen.
std::vector<PendingEdge> resolved_edge_drafts(const WalkOutput& walk, const NodeIds& node_ids, Applied& counts) {
    std::vector<PendingEdge> pending;
    if (node_ids.empty()) return pending;
    const RouteAliasIndex routes = route_aliases(node_ids);
    std::unordered_map<EdgeKeyView, std::size_t, EdgeKeyHash> position;
    for (const ExtractorOutput& output : walk.outputs) {
        for (const EdgeDraft& draft : output.extraction.edges) {
            auto source = node_ids.find(key_of(draft.source));
            if (source == node_ids.end()) continue;
            const std::string* target = target_id(draft.target, node_ids, routes);
            if (!target) continue;
            ++counts.edges_upserted;
            const PendingEdge edge{&draft, &source->second, target, &output.name};
            auto [it, added] = position.try_emplace(EdgeKeyView{*edge.source_id, *edge.target_id, draft.relation,
                                                                output.name},
                                                    pending.size());
            if (added) pending.push_back(edge);
            else pending[it->second] = edge;
        }
    }
    return pending;
}

// Texts kept once for the pass: the many stored edges share few distinct node ids, names, files
// and attributes.
class TextPool {
public:
    std::string_view keep(std::string_view text) {
        if (auto it = index_.find(text); it != index_.end()) return *it;
        const std::string& kept = kept_.emplace_back(text);
        index_.insert(kept);
        return kept;
    }

private:
    std::deque<std::string> kept_;
    std::unordered_set<std::string_view> index_;
};

// An edge that exists once the pass's writes are done: stored before, or inserted now.
struct LiveEdge {
    std::string id;
    EdgeKeyView key;
    std::optional<std::string_view> source_file;
    std::optional<std::int64_t> source_line;
    std::string_view attrs_json;
    bool written = false;  // written (or found unchanged) by this pass
};

template <typename Draft>
bool same_edge_payload(const LiveEdge& stored, const Draft& draft) {
    return stored.source_file == draft.source_file && stored.source_line == draft.source_line &&
           stored.attrs_json == draft.attrs_json;
}

// Steps 3 to 10 of a pass, inside its transaction. The project's stored rows are read once; what
// they hold decides every write, so an unchanged pass writes nothing but its run row.
Result<Applied> apply_pass(db::Connection& connection, const ExtractorRegistry& registry, const std::string& project_id,
                           const WalkOutput& walk) {
    Applied counts;
    auto writes = TopologyPassWrites::prepare(connection);
    if (!writes) return std::unexpected(std::move(writes.error()));

    auto stored_nodes = writes->project_nodes(project_id);
    if (!stored_nodes) return std::unexpected(std::move(stored_nodes.error()));
    auto nodes = write_nodes(*writes, project_id, merged_node_drafts(walk, counts), *stored_nodes);
    if (!nodes) return std::unexpected(std::move(nodes.error()));

    TextPool pool;
    std::vector<LiveEdge> live;
    auto visited = writes->visit_project_edges(project_id, [&](const db::queries::StoredEdgeView& edge) {
        std::optional<std::string_view> file;
        if (edge.source_file) file = pool.keep(*edge.source_file);
        live.push_back(LiveEdge{std::string(edge.id),
                                EdgeKeyView{pool.keep(edge.source_id), pool.keep(edge.target_id),
                                            pool.keep(edge.relation), pool.keep(edge.extractor)},
                                file, edge.source_line, pool.keep(edge.attrs_json)});
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    std::unordered_map<EdgeKeyView, std::size_t, EdgeKeyHash> live_by_key;
    live_by_key.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) live_by_key.try_emplace(live[i].key, i);

    std::int64_t changed_edges = 0;
    for (const PendingEdge& pending : resolved_edge_drafts(walk, nodes->ids, counts)) {
        const EdgeDraft& draft = *pending.draft;
        auto found = live_by_key.find(EdgeKeyView{*pending.source_id, *pending.target_id, draft.relation, *pending.extractor});
        if (found != live_by_key.end()) {
            live[found->second].written = true;
            if (same_edge_payload(live[found->second], draft)) continue;
        }
        const EdgeUpsert upsert{project_id,         *pending.source_id, *pending.target_id, draft.relation,
                                *pending.extractor, draft.source_file,  draft.source_line,  draft.attrs_json};
        ++changed_edges;
        if (found != live_by_key.end()) {
            auto row = writes->update_edge(live[found->second].id, upsert);
            if (!row) return std::unexpected(std::move(row.error()));
            continue;
        }
        auto row = writes->insert_edge(upsert);
        if (!row) return std::unexpected(std::move(row.error()));
        // Keys of the map above view `live`'s pool texts, never its elements: growing it is safe.
        live.push_back(LiveEdge{std::move(row->id),
                                EdgeKeyView{pool.keep(row->source_id), pool.keep(row->target_id),
                                            pool.keep(row->relation), pool.keep(row->extractor)},
                                std::nullopt, std::nullopt, {}, true});
    }

    // Stale edges: of a reader that ran, not written again, and not kept by an unreadable source
    // file; and every edge of a reader no longer registered. Without a repository none go.
    std::unordered_set<std::string_view> ran;
    for (const ExtractorOutput& output : walk.outputs) ran.insert(output.name);
    std::unordered_set<std::string_view> registered;
    for (const auto& extractor : registry) registered.insert(extractor->name());
    std::vector<std::string> stale;
    std::unordered_set<std::string_view> touched;
    touched.reserve(nodes->ids.size() + stored_nodes->size());
    for (const LiveEdge& edge : live) {
        bool goes = false;
        if (walk.repo_present) {
            if (!registered.contains(edge.key.extractor)) {
                goes = true;
            } else if (!edge.written && ran.contains(edge.key.extractor)) {
                goes = !edge.source_file ||
                       !is_preserved_path(walk.unreadable_dirs, walk.unreadable_files, *edge.source_file);
            }
        }
        if (goes) {
            stale.emplace_back(edge.id);
            continue;
        }
        touched.insert(edge.key.source_id);
        touched.insert(edge.key.target_id);
    }
    auto edges_deleted = writes->delete_edges(stale);
    if (!edges_deleted) return std::unexpected(std::move(edges_deleted.error()));
    counts.edges_deleted = *edges_deleted;

    // Orphans: the project's nodes, stored or inserted now, that no remaining edge touches.
    std::vector<std::string> orphans;
    for (const TopologyNode& node : *stored_nodes) {
        if (!touched.contains(node.id)) orphans.push_back(node.id);
    }
    for (const std::string& id : nodes->inserted) {
        if (!touched.contains(id)) orphans.push_back(id);
    }
    auto nodes_deleted = writes->delete_nodes(orphans);
    if (!nodes_deleted) return std::unexpected(std::move(nodes_deleted.error()));
    counts.nodes_deleted = static_cast<std::int64_t>(orphans.size());

    // A node inserted and dropped again in this pass was never visible: it changed nothing.
    for (const std::string& id : nodes->inserted) counts.nodes_changed += touched.contains(id) ? 1 : 0;
    for (const TopologyNode& node : *stored_nodes) counts.nodes_changed += touched.contains(node.id) ? 0 : 1;
    for (const std::string& id : nodes->updated) counts.nodes_changed += touched.contains(id) ? 1 : 0;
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
