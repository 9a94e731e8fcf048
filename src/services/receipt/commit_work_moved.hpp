// Another ticket's committed work that this ticket's own git command reverted (`git revert`) or
// brought in (`git cherry-pick`, `merge`, `pull`, `rebase`, `am`, a checkout of a branch): the
// files are this ticket's changes by its command, yet the work in them is the other ticket's, or
// its undoing, and the reviewer hears which commit it was. A commit counts as the other ticket's
// only when its message carries that ticket's line.
#pragma once

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// One fact per commit and direction, "this ticket's command reverted another ticket's committed
// work (ticket T3, commit <12 hex>)" or "... brought in ...", its evidence the files, in order.
// The commits are the record's and, in the repository at `repo_path` (none: the record's only),
// git's own that the record has not stored yet.
Result<std::vector<ReceiptFact>> other_tickets_commits_moved(db::Connection& connection, const std::string& project_id,
                                                             const std::string& task_id,
                                                             const std::string& window_start,
                                                             const std::string& repo_path);

}  // namespace kestrune::services::receipt
