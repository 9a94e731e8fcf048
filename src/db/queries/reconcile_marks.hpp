// How a project was last reconciled at activation, written: the `reconcile_state` row switched to
// git, or to the file-system snapshot with the time it was seeded. The row's reads are in
// reconcile_state.hpp. Constant SQL, bound values; the caller holds the main lock.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Inserts ('git', NULL); an existing row changes only when it is not already in git mode, so an
// unchanged project writes nothing.
Result<void> mark_reconciled_by_git(Connection& connection, const std::string& project_id);
// Inserts or overwrites ('fs', now).
Result<void> mark_fs_snapshot_seeded(Connection& connection, const std::string& project_id);

}  // namespace kestrune::db::queries
