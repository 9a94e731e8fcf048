// Stamping the version history's events with their project, so that a project's history is one
// indexed read.
//
// Events are appended without their project. Stamping examines every unstamped row after the
// shared cursor, in batches of 500: an entity that still exists gets its project from the main
// database; a deleted one through what its own history recorded (the "project_id" of its delete or
// create value, its parent's project up to three levels up, or a project already stamped on
// another of its rows). A row whose project cannot be found stays unstamped and is passed over for
// good. It holds one database lock at a time; two runs at once are harmless (a stamp only fills
// an empty project and the cursor never falls).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
namespace queries {
struct EntityEvidence;
}
}  // namespace kestrune::db

namespace kestrune::services::history {

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;
using EntityKey = std::pair<std::string, std::string>;  // (entity type, entity id)
using EvidenceMap = std::map<EntityKey, db::queries::EntityEvidence>;

inline constexpr std::int64_t kStampBatchRows = 500;
inline constexpr int kMaxParentDepth = 3;

// Runs batches until none is left. A poisoned lock ends the run with AppError Other "lock
// poisoned: <description>"; a database failure ends it with that error (earlier batches stay).
Result<void> stamp_missing_projects(db::DbMutex& main_db, VersionDb& version_db);

// The parent a deleted entity's value names (task_comment and task_report: task; context_edge:
// context_node; task: phase), or none.
std::optional<EntityKey> history_parent_of(const std::string& entity_type,
                                           const std::map<std::string, std::string>& value);

// The project of one entity: live first, then its recorded evidence, then its parent's.
Result<std::optional<std::string>> resolve_entity_project(db::Connection& main_db, const EvidenceMap& evidence,
                                                          const std::string& entity_type,
                                                          const std::string& entity_id, int depth);

// AppError Other "lock poisoned: " followed by the poison description.
AppError lock_poisoned_error();

}  // namespace kestrune::services::history
