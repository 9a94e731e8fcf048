// Changes of a ticket's files that its own git command (a pull, a merge, a rebase onto another
// clone's commits, a branch switch) made only by bringing in commits someone else made before it:
// the file holds what such a commit made and HEAD now holds, so the ticket's sessions wrote none of
// it. A commit naming a ticket is not someone else's here: this ticket's is its own work, and
// another ticket's is said by its own fact. Runs on the caller's connection under the main lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// (path, the change's stored time) of each such change in the ticket's window, in row order.
// Without a readable repository at `repo_path`, none.
Result<std::vector<std::pair<std::string, std::string>>> changes_brought_in_from_others(
    db::Connection& connection, const std::string& project_id, const std::string& task_id,
    const std::string& window_start, const std::string& repo_path);

}  // namespace kestrune::services::receipt
