#include "context_engine/topology/pass_plan.hpp"

#include <functional>

#include "context_engine/topology/preserved_paths.hpp"
#include "context_engine/topology/route_path.hpp"
#include "db/queries/topology_writes.hpp"

namespace kestrune::context_engine::topology {

namespace {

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

template <typename Text>
std::optional<std::string_view> view_of(const std::optional<Text>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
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
    return NodeKeyView{node.kind, node.name, view_of(node.qualifier)};
}

struct NodeKeyHash {
    std::size_t operator()(const NodeKeyView& key) const {
        return combine(combine(hash_text(key.kind), hash_text(key.name)), hash_optional(key.qualifier));
    }
};

using SlotsByKey = std::unordered_map<NodeKeyView, std::size_t, NodeKeyHash>;

// An edge's identity within the project: its two ends as node slots.
struct EdgeKey {
    std::size_t source;
    std::size_t target;
    std::string_view relation;
    std::string_view extractor;
    bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& edge) const {
        std::size_t h = combine(std::hash<std::size_t>{}(edge.source), std::hash<std::size_t>{}(edge.target));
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
    static constexpr std::size_t kAmbiguous = static_cast<std::size_t>(-1);

    void add(RouteAlias alias, std::size_t slot) {
        auto [it, added] = slots_.try_emplace(std::move(alias), slot);
        if (!added && it->second != slot) it->second = kAmbiguous;
    }
    std::optional<std::size_t> find(const RouteAlias& alias) const {
        auto it = slots_.find(alias);
        if (it == slots_.end() || it->second == kAmbiguous) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<RouteAlias, std::size_t, RouteAliasHash> slots_;
};

RouteAliasIndex route_aliases(const SlotsByKey& drafted) {
    RouteAliasIndex index;
    for (const auto& [key, slot] : drafted) {
        if (key.kind != kRouteKind) continue;
        std::string path = normalize_route_template(key.name);
        if (key.qualifier) index.add(RouteAlias{path, key.qualifier}, slot);
        index.add(RouteAlias{std::move(path), std::nullopt}, slot);
    }
    return index;
}

std::optional<std::size_t> target_slot(const NodeKey& target, const SlotsByKey& drafted, const RouteAliasIndex& routes) {
    const NodeKeyView key = key_of(target);
    if (auto it = drafted.find(key); it != drafted.end()) return it->second;
    if (target.kind != kRouteKind) return std::nullopt;
    return routes.find(RouteAlias{normalize_route_template(target.name), key.qualifier});
}

template <typename Stored, typename Draft>
bool same_payload(const Stored& stored, const Draft& draft) {
    return view_of(stored.source_file) == view_of(draft.source_file) && stored.source_line == draft.source_line &&
           std::string_view(stored.attrs_json) == std::string_view(draft.attrs_json);
}

// The drafted nodes: every node draft of every output in order, a later draft of a key replacing
// the earlier one whole; each key gets the slot of its stored node, or a new slot after them.
struct DraftedNodes {
    SlotsByKey slots;
    std::vector<const NodeDraft*> draft_of_slot;  // null for stored nodes this pass did not draft
};

DraftedNodes drafted_nodes(const WalkOutput& walk, const StoredTopology& stored) {
    SlotsByKey stored_slots;
    stored_slots.reserve(stored.nodes().size());
    for (std::size_t i = 0; i < stored.nodes().size(); ++i) stored_slots.try_emplace(key_of(stored.nodes()[i]), i);

    DraftedNodes drafted;
    drafted.draft_of_slot.assign(stored.nodes().size(), nullptr);
    for (const ExtractorOutput& output : walk.outputs) {
        for (const NodeDraft& draft : output.extraction.nodes) {
            const NodeKeyView key = key_of(draft);
            auto [it, added] = drafted.slots.try_emplace(key, 0);
            if (added) {
                auto found = stored_slots.find(key);
                if (found != stored_slots.end()) {
                    it->second = found->second;
                } else {
                    it->second = drafted.draft_of_slot.size();
                    drafted.draft_of_slot.push_back(nullptr);
                }
            }
            drafted.draft_of_slot[it->second] = &draft;
        }
    }
    return drafted;
}

struct PendingEdge {
    EdgeKey key;
    const EdgeDraft* draft;
};

// Edge drafts whose two ends were both drafted in this pass, merged by identity (a later draft
// replaces an earlier one in its place); the rest are dropped unseen.
std::vector<PendingEdge> resolved_edge_drafts(const WalkOutput& walk, const SlotsByKey& drafted) {
    std::vector<PendingEdge> pending;
    if (drafted.empty()) return pending;
    const RouteAliasIndex routes = route_aliases(drafted);
    std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash> position;
    for (const ExtractorOutput& output : walk.outputs) {
        for (const EdgeDraft& draft : output.extraction.edges) {
            auto source = drafted.find(key_of(draft.source));
            if (source == drafted.end()) continue;
            const auto target = target_slot(draft.target, drafted, routes);
            if (!target) continue;
            const PendingEdge edge{EdgeKey{source->second, *target, draft.relation, output.name}, &draft};
            auto [it, added] = position.try_emplace(edge.key, pending.size());
            if (added) pending.push_back(edge);
            else pending[it->second] = edge;
        }
    }
    return pending;
}

}  // namespace

std::string_view TextPool::keep(std::string_view text) {
    if (auto it = index_.find(text); it != index_.end()) return *it;
    const std::string& kept = kept_.emplace_back(text);
    index_.insert(kept);
    return kept;
}

StoredTopology::StoredTopology(std::vector<db::queries::TopologyNode> nodes) : nodes_(std::move(nodes)) {
    node_at_.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) node_at_.try_emplace(nodes_[i].id, static_cast<std::uint32_t>(i));
}

void StoredTopology::add_edge(const db::queries::StoredEdgeView& edge) {
    auto source = node_at_.find(edge.source_id);
    auto target = node_at_.find(edge.target_id);
    if (source == node_at_.end() || target == node_at_.end()) return;
    std::optional<std::string_view> file;
    if (edge.source_file) file = pool_.keep(*edge.source_file);
    edges_.push_back(StoredEdge{std::string(edge.id), source->second, target->second, pool_.keep(edge.relation),
                                pool_.keep(edge.extractor), file, edge.source_line, pool_.keep(edge.attrs_json)});
}

PassPlan plan_pass(const ExtractorRegistry& registry, const WalkOutput& walk, const StoredTopology& stored) {
    PassPlan plan;
    const auto& nodes = stored.nodes();
    const auto& edges = stored.edges();
    DraftedNodes drafted = drafted_nodes(walk, stored);
    plan.slots = drafted.draft_of_slot.size();

    std::unordered_set<std::string_view> ran;
    for (const ExtractorOutput& output : walk.outputs) ran.insert(output.name);
    std::unordered_set<std::string_view> registered;
    for (const auto& extractor : registry) registered.insert(extractor->name());
    // Without a repository no edge goes; edges of a reader no longer registered always go.
    auto unregistered = [&](std::string_view extractor) {
        return walk.repo_present && !registered.contains(extractor);
    };

    std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash> stored_edge_at;
    stored_edge_at.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const StoredEdge& edge = edges[i];
        stored_edge_at.try_emplace(EdgeKey{edge.source, edge.target, edge.relation, edge.extractor}, i);
    }

    std::vector<bool> touched(plan.slots, false);
    std::vector<bool> written(edges.size(), false);
    for (const PendingEdge& pending : resolved_edge_drafts(walk, drafted.slots)) {
        auto found = stored_edge_at.find(pending.key);
        const bool is_stored = found != stored_edge_at.end();
        const bool differs = !is_stored || !same_payload(edges[found->second], *pending.draft);
        if (is_stored) written[found->second] = true;
        if (differs) ++plan.counts.edges_changed;
        if (unregistered(pending.key.extractor)) {
            // Written and deleted again by the same pass: counted as both, stored as neither.
            ++plan.counts.edges_deleted;
            ++plan.counts.edges_changed;
            if (is_stored) plan.gone_edges.push_back(edges[found->second].id);
            continue;
        }
        touched[pending.key.source] = true;
        touched[pending.key.target] = true;
        if (!is_stored) {
            plan.edge_inserts.push_back({pending.key.source, pending.key.target, pending.key.extractor, pending.draft});
        } else if (differs) {
            plan.edge_updates.push_back({edges[found->second].id, pending.draft});
        }
    }

    // Stale edges: of a reader that ran, not written again, and not kept by an unreadable source
    // file; and every edge of a reader no longer registered.
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (written[i]) continue;
        const StoredEdge& edge = edges[i];
        bool goes = unregistered(edge.extractor);
        if (!goes && walk.repo_present && ran.contains(edge.extractor)) {
            goes = !edge.source_file ||
                   !is_preserved_path(walk.unreadable_dirs, walk.unreadable_files, *edge.source_file);
        }
        if (goes) {
            ++plan.counts.edges_deleted;
            ++plan.counts.edges_changed;
            plan.gone_edges.push_back(edge.id);
            continue;
        }
        touched[edge.source] = true;
        touched[edge.target] = true;
    }

    // Nodes: a stored node no remaining edge touches goes; a drafted one is inserted only when an
    // edge touches it, and counted as deleted otherwise, as if it had been written and dropped.
    for (std::size_t slot = 0; slot < plan.slots; ++slot) {
        const NodeDraft* draft = drafted.draft_of_slot[slot];
        const bool is_stored = slot < nodes.size();
        if (!touched[slot]) {
            ++plan.counts.nodes_deleted;
            if (is_stored) {
                ++plan.counts.nodes_changed;
                plan.gone_nodes.push_back(nodes[slot].id);
            }
            continue;
        }
        if (!is_stored) {
            ++plan.counts.nodes_changed;
            plan.node_inserts.push_back({slot, draft});
        } else if (draft && !same_payload(nodes[slot], *draft)) {
            ++plan.counts.nodes_changed;
            plan.node_updates.push_back({nodes[slot].id, draft});
        }
    }
    // What the pass writes: an unchanged pass rewrites no row and counts none.
    plan.counts.nodes_upserted = static_cast<std::int64_t>(plan.node_inserts.size() + plan.node_updates.size());
    plan.counts.edges_upserted = static_cast<std::int64_t>(plan.edge_inserts.size() + plan.edge_updates.size());
    return plan;
}

}  // namespace kestrune::context_engine::topology
