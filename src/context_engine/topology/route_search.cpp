/*
 * Walks depth-first from a router variable to the variables that mount it, turning each finished
 * walk into one path prefix. Nodes link to their parent by index, so they survive growth of the
 * vector, and the stack holds the indexes still to expand. Finished results go into the index's
 * memo, which later calls for the same scope and name read first.
 */
#include "context_engine/topology/route_search.hpp"

#include "context_engine/topology/route_path.hpp"

namespace kestrune::context_engine::topology {
namespace {

// Looks at this walk's ancestors only, so a variable reached by two separate walks is followed in
// both and yields both prefixes.
bool names_on_chain(const std::vector<MountSearchNode>& nodes, std::size_t node, std::string_view name) {
    for (std::optional<std::size_t> at = node; at; at = nodes[*at].parent_node) {
        if (nodes[*at].name == name) return true;
    }
    return false;
}

std::vector<std::string> search_mount_prefixes(const MountIndex& index, FunctionScope scope, std::string_view name) {
    const std::vector<RouteMount>& mounts = index.mounts();
    std::vector<MountSearchNode> nodes{{name, std::nullopt, nullptr, 0}};
    std::vector<std::size_t> stack{0};
    std::vector<std::string> found;
    const auto add = [&](std::string prefix) {
        // The prefix that reaches the limit is still kept; false then tells the caller to stop.
        found.push_back(std::move(prefix));
        return found.size() < kMountSearchResults;
    };
    while (!stack.empty()) {
        const std::size_t at = stack.back();
        stack.pop_back();
        const std::vector<std::size_t>& entry = index.mounts_of_child(scope, nodes[at].name);
        if (entry.empty()) {
            if (!add(mount_chain_prefix(nodes, at))) return found;
            continue;
        }
        for (const std::size_t m : entry) {
            const RouteMount& mount = mounts[m];
            if (!mount.parent) {
                // This mount has no node of its own, so its prefix is joined in front of the
                // chain's.
                if (!add(join_route_path(mount.prefix, mount_chain_prefix(nodes, at)))) return found;
                continue;
            }
            // Mounts with a parent sort after those without, and a node this deep follows none.
            if (nodes[at].depth >= kMountSearchDepth) break;
            if (names_on_chain(nodes, at, *mount.parent)) {  // a cycle ends at the repeated name
                // With a in b at "/x" and b in a at "/y", starting from a gives "/y/x".
                if (!add(join_route_path(mount.prefix, mount_chain_prefix(nodes, at)))) return found;
                continue;
            }
            if (nodes.size() >= kMountSearchNodes) return found;
            nodes.push_back({*mount.parent, at, &mount, nodes[at].depth + 1});
            stack.push_back(nodes.size() - 1);
        }
    }
    return found;
}

}  // namespace

std::string mount_chain_prefix(const std::vector<MountSearchNode>& nodes, std::size_t node) {
    std::vector<std::string_view> chain;  // from `node` down to the start node
    for (std::optional<std::size_t> at = node; at && nodes[*at].mount != nullptr; at = nodes[*at].parent_node) {
        chain.push_back(nodes[*at].mount->prefix);
    }
    std::string prefix;
    // Joins from the start node outward: "/v1" first, then "/api" in front, giving "/api/v1".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) prefix = join_route_path(*it, prefix);
    return prefix;
}

std::vector<std::string> mount_prefixes_of(const MountIndex& index, FunctionScope scope, std::string_view name) {
    auto key = std::pair(scope, std::string(name));
    if (const auto it = index.prefix_memo_.find(key); it != index.prefix_memo_.end()) return it->second;
    std::vector<std::string> prefixes = search_mount_prefixes(index, scope, name);
    // A search cut short before any result also ends here, so callers get at least one prefix.
    if (prefixes.empty()) prefixes.emplace_back();
    index.prefix_memo_.emplace(std::move(key), prefixes);
    return prefixes;
}

}  // namespace kestrune::context_engine::topology
