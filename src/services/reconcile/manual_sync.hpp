// The manual git sync: the developer asks for a project's recent commits (after a given commit,
// else HEAD's own) to be recorded now as one batch of change events.
//
// The repository is read without the main database lock, which is taken only briefly per commit
// to ask whether that commit is already recorded (so a second sync over the same range records
// nothing) and once for the batch. The batch is stored in one savepoint: a failure stores none of
// it, so no commit is left half-recorded and then skipped by later syncs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

struct ManualSync {
    std::string batch_id;
    std::uint32_t changes_detected = 0;
};

// Internal "git sync failed: …" when the repository cannot be read; Invalid "git sync failed: …"
// when `since_commit` is no commit of it; Conflict "git sync failed: …" with the remedy when the
// folder is no repository; NotFound when the project has no folder; Internal "ingest failed: …"
// when storing fails (nothing stored then).
Result<ManualSync> run_manual_sync(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                                   const char* holder, const std::string& project_id,
                                   const std::optional<std::string>& since_commit);

}  // namespace kestrune::services::reconcile
