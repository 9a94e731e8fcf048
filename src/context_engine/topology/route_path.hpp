// Route paths in one normal form, so that a route a user-interface call names and the route a
// server declares meet, and the joins of path pieces the code readers use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::context_engine::topology {

// A call's URL template up to its query: the first '?' outside a "${...}" interpolation cuts it,
// then trailing '/' go. An interpolation that never closes stops the search for the '?'.
std::string trim_route_template(std::string_view url_template);

// "/api/" + "/x" -> "/api/x"; the only way two route pieces are put together.
std::string join_route_path(std::string_view prefix, std::string_view suffix);

// Parameters of every spelling become ":param" (a catch-all "*"), a trailing '/' goes.
std::string normalize_route_template(std::string_view route);

// A repository-relative path from a folder and a relative path; none when ".." climbs above
// the repository root.
std::optional<std::string> join_relative_path(std::string_view base, std::string_view relative);

}  // namespace kestrune::context_engine::topology
