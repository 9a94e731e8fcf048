/*
 * Matches a name byte for byte against five fixed names, four of which must stay equal to the
 * constants in mirror_rules.hpp, then against the constraint prefix.
 */
#include "services/spec_nodes/mirror_names.hpp"

#include <array>

namespace kestrune::services::spec_nodes {

namespace {
constexpr std::array<std::string_view, 5> kMirrorNames{
    "Project Description", "Project Goal", "Tech Stack", "Non-Goals", "__kestrune_architecture_overview",
};
}  // namespace

bool is_spec_mirror_node_name(std::string_view name) {
    for (std::string_view mirror : kMirrorNames) {
        if (name == mirror) return true;
    }
    return name.starts_with(kConstraintNamePrefix);
}

}  // namespace kestrune::services::spec_nodes
