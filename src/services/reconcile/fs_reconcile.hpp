// Reconciling a project folder that is not followed through git: files created, changed or
// deleted since the stored snapshot become one batch of changes, and the snapshot becomes the
// folder as it is now. The first run (and the first after git reconciliation) only seeds.
//
// The walk runs without the main lock; the snapshot read, the diff, the batch and the snapshot
// replacement run under one hold and one savepoint, so a failure records nothing and cannot
// report the same changes twice. A root that does not exist or cannot be listed is an error:
// an empty walk would report every stored file deleted and wipe the snapshot.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/monitor/ignore_set.hpp"
#include "services/reconcile/outcome.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

Result<ReconcileOutcome> reconcile_fs_snapshot(db::DbMutex& db, const char* holder, const std::string& project_id,
                                               const std::filesystem::path& root, const monitor::IgnoreSet& ignore);

}  // namespace kestrune::services::reconcile
