/*
 * Classifies a node by tests in a fixed order where the first match wins.
 */
#include "services/context/node_source.hpp"

#include "services/spec_nodes/mirror_names.hpp"

namespace kestrune::services::context {

std::string_view classify_context_node_source(const db::queries::ContextNode& node,
                                              const std::unordered_set<std::string>& imported) {
    if (node.name == db::queries::kArchitectureNodeName) return "architecture";
    // A mirror name is not enough: with scope level "feature" such a node falls through to the
    // imported test.
    if (spec_nodes::is_spec_mirror_node_name(node.name) && node.scope_level == "project" && node.scope_name.empty() &&
        (!node.name.starts_with(spec_nodes::kConstraintNamePrefix) || node.type == "rule")) {
        return "spec";
    }
    if (imported.contains(node.id)) return "imported";
    return "user";
}

}  // namespace kestrune::services::context
