// The names of the context nodes that every device derives from a project's own specification
// fields (its description, goal, tech stack, non-goals and constraints) and from its architecture
// document. Other modules recognise those nodes by name alone.
#pragma once

#include <string_view>

namespace kestrune::services::spec_nodes {

// Exactly "Project Description", "Project Goal", "Tech Stack", "Non-Goals" or
// "__kestrune_architecture_overview", or any name beginning "Constraint [". Case-sensitive.
bool is_spec_mirror_node_name(std::string_view name);

// Constraint mirrors are named "Constraint [<n>] …".
inline constexpr std::string_view kConstraintNamePrefix = "Constraint [";

}  // namespace kestrune::services::spec_nodes
