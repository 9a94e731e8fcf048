// The context edges that pass a ranking score on: `depends_on` and `related_to` edges leaving a
// node of one project, read once per ranking instead of once per scored node. The target's
// project and state are not filtered here: the ranking keeps only targets among the project's
// own active nodes.
//
// Constant SQL with a bound value; the caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct RankingEdge {
    std::string source_node_id;
    std::string target_node_id;
    std::optional<double> confidence;  // none for a manual edge
};

// Oldest first.
Result<std::vector<RankingEdge>> list_project_ranking_edges(Connection& connection, const std::string& project_id);

}  // namespace kestrune::db::queries
