// Hidden context nodes: active standards that stand for noise (a lock file, a tool configuration
// file, an entry-point file) and the extra copies of the agents' instruction files ("claude.md",
// "agents.md" in any ASCII case) when a project holds several of one name. Hidden nodes stay
// active and stored; the agents' project map leaves them out unless asked, and the node list marks
// them.
//
// A node's source path is the glob of its first file mapping, else its name. Basenames are
// compared with ASCII letters lower-cased only: a non-ASCII capital is never lowered and so never
// matches. Pure functions except `hidden_context_node_ids`, which reads under the caller's lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::context {

// What the rule needs of a node.
struct HiddenCandidate {
    std::string id;
    std::string name;
    std::string type;
};

using FirstGlobs = std::unordered_map<std::string, std::string>;  // node id -> first mapping's glob
using NodeIdSet = std::unordered_set<std::string>;

// True for a node of type exactly "standard" whose source path names a noise file.
bool is_noise_standard(std::string_view type, std::string_view path);

// The hidden set among `nodes` (the caller passes active ones). Among several instruction files
// of one name the one with the shortest path (then smallest bytes, then first given) stays visible.
NodeIdSet compute_hidden_node_ids(const std::vector<HiddenCandidate>& nodes, const FirstGlobs& first_globs);

// The hidden set among the project's active nodes; a database error of either read is returned.
Result<NodeIdSet> hidden_context_node_ids(db::Connection& held, const std::string& project_id);

}  // namespace kestrune::services::context
