// The guard that keeps a restore away from shared projects.
//
// A restore records no sync operations, so on a project shared through sync it would bypass the
// member's role and leave this device out of step with the room. A restore may go ahead only when
// every project with a `sync_state` row has the same records in the snapshot as in the main
// database now, as far as the restore writes them (a project present on one side only differs).
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {
struct ProjectState;
}

namespace kestrune::db::rollback {

// The first shared project (by id) whose records `snapshot` would change, or none. Captures the
// main database only when some project is shared. The caller holds the main database lock.
Result<std::optional<std::string>> first_changed_shared_project(Connection& main,
                                                                const queries::ProjectState& snapshot);

}  // namespace kestrune::db::rollback
