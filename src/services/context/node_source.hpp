// Where a listed context node came from, computed for each answer and never stored: "architecture"
// (the architecture overview node, by name alone), "spec" (a spec mirror node at project scope
// with an empty scope name; a constraint mirror only when its type is "rule"), "imported" (in the
// project's imported set), else "user".
#pragma once

#include <string_view>
#include <unordered_set>
#include <string>

#include "db/queries/context_nodes.hpp"

namespace kestrune::services::context {

std::string_view classify_context_node_source(const db::queries::ContextNode& node,
                                              const std::unordered_set<std::string>& imported);

}  // namespace kestrune::services::context
