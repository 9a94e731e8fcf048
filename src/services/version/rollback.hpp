// Rolling the planning records back to a stored snapshot and telling the page which projects'
// boards changed.
//
// Reads the snapshot's body under the version database's mutex alone and takes its records out of
// it holding no lock; then holds the main database lock ("rollback::rollback_to_snapshot") and the
// version database's mutex from before the first project listing until the notices are queued,
// and lets them go in the reverse order. Once the restore has committed, every project that existed before or after it
// gets one entities-changed notice ("phase", "task", "active_ticket"), also when a restore event
// could not be written afterwards (that failure is still returned): the page must never keep
// showing records the database no longer holds. A restore that did not commit sends nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::version {

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

inline constexpr const char* kRollbackHolder = "rollback::rollback_to_snapshot";

// `events` may be null (no notices then). Errors: NotFound "snapshot not found: <id>", the
// reader's Serialization error for a body it cannot read (nothing is restored then), "poisoned
// lock: another task failed inside" for either lock, and whatever the restore reports.
Result<void> rollback_to_snapshot(db::DbMutex& main, VersionDb& version, sync::EntityEvents* events,
                                  std::int64_t snapshot_id);

// Every project's id, oldest first; a listing that fails is logged (WARN "could not list projects
// for entities-changed") and gives none.
std::vector<std::string> project_ids_for_notice(db::Connection& main);

// `before` in its order, then each id of `after` not already there.
std::vector<std::string> join_project_lists(std::vector<std::string> before, const std::vector<std::string>& after);

}  // namespace kestrune::services::version
