// The search entries a restore leaves current: inside the restore's transaction, after every
// planning row has been written.
//
// A row's entry depends on that row alone, so only the entries of rows the restore wrote are
// rebuilt: every project and phase entry (few, and cheap), and those of the tasks and context
// nodes written. Entries of deleted rows went with them (the delete triggers). Rebuilding the
// whole index instead would tokenise every task again, seconds for a large plan, to change
// nothing for the rows left alone.
#pragma once

#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::rollback {

// Replaces the entries of every project and phase and of the listed tasks and context nodes.
Result<void> reindex_restored_rows(Connection& main, const std::vector<std::string>& written_tasks,
                                   const std::vector<std::string>& written_nodes);

}  // namespace kestrune::db::rollback
