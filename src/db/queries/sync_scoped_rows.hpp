// A project's rows of one synced kind, as the baseline and the snapshot answer read them: every
// row the project owns through the kind's ownership path (a task through its phase, a comment or
// report through its task, an edge through its source node), as row objects in id order.
//
// The statement is built only from the constant row descriptions; the project id is bound.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_rows.hpp"

namespace kestrune::db::queries {

// The WHERE clause that scopes the entity's table to the project bound as ?1.
std::string_view row_scope_predicate(std::string_view entity);

// Every row the project owns of this kind, members exactly the kind's columns.
Result<std::vector<nlohmann::json>> read_scoped_rows(Connection& connection, const RowSpec& spec,
                                                     std::string_view project_id);

// (id, name) of the project's context nodes.
struct NodeName {
    std::string id, name;
};
Result<std::vector<NodeName>> read_project_node_names(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
