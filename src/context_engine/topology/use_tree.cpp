#include "context_engine/topology/use_tree.hpp"

namespace kestrune::context_engine::topology {

// Placeholder until the parser lands.
std::optional<std::vector<UseLeaf>> parse_use_tree(std::string_view body) {
    (void)body;
    return std::nullopt;
}

}  // namespace kestrune::context_engine::topology
