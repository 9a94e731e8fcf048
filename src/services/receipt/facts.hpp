// The plain facts a receipt records about what a ticket's work left behind: the net change of
// every touched path, the dependencies its manifests added that no decision or tech-stack entry
// mentions, and the new routes, handlers, tables and desktop commands. Pure functions of the
// gathered inputs; none fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/receipt_types.hpp"
#include "services/receipt/repo_snapshot.hpp"

namespace kestrune::services::receipt {

enum class PathChangeKind { Added, Modified, Deleted };

struct PathChange {
    PathChangeKind kind = PathChangeKind::Modified;
    std::string path;
    bool operator==(const PathChange&) const = default;
};

// The net change of each touched path over the change rows (oldest first): paths in first-seen
// order, then the touched paths without rows as modified. A path created and removed within the
// rows gets no change. Row paths have backslashes turned into slashes; touched paths are compared
// as given, byte for byte.
std::vector<PathChange> net_path_changes(const std::vector<ChangeEventRow>& change_events,
                                         const std::vector<std::string>& touched_paths);

// One lower-cased text of the decisions' decision, rationale and forbids members (three lines per
// decision) followed by the compact tech-stack JSON, in which dependency names are looked up.
// Both arguments are JSON texts; text that does not parse counts as null.
std::string decisions_and_stack_text(std::string_view decisions_json, std::string_view tech_stack_json);

// "new dependency not in decisions or tech stack: <names>" with the manifests as evidence, for the
// added names that `text` does not mention as a whole word; none when every name is mentioned.
std::optional<ReceiptFact> unrecorded_dependency_fact(const std::vector<ManifestDependencyAdds>& adds,
                                                      std::string_view decisions_and_stack);

// One "new <kind>: <labels>" fact per node kind, kinds in byte order, the source files as evidence.
std::vector<ReceiptFact> new_topology_facts(const std::vector<TopologyNodeRow>& topology_nodes);

// The first ten texts joined with ", ", then " … and N more" when there were more.
std::string capped_list_text(const std::vector<std::string>& texts);

}  // namespace kestrune::services::receipt
