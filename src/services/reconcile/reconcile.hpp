// Start-up reconciliation of one project: what happened while the program was not watching is
// recorded when the project is activated. A project followed through git records the commits
// since its stored mark, then every difference of its working tree from the stored file-system
// snapshot, committed or not, as "manual_sync" changes of the same batch (its first watching only
// takes the folder as the snapshot); any other folder (no `.git`, no repository connection, an
// unreadable HEAD, or a git step that failed) is diffed against its stored snapshot alone.
//
// Git trouble never fails the run (it falls back to the snapshot), nor does a failed working-tree
// catch-up of a git project (the next run records what it left); only the snapshot path fails.
// The main lock is never held while the repository is opened or walked; the batch of commits and
// the mark that follows it are stored in one savepoint, so a failure records neither.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/reconcile/outcome.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

inline constexpr const char* kReconcileHolder = "startup_reconciler::reconcile";

// Blocking; call it off the request and timer threads.
Result<ReconcileOutcome> reconcile_project(db::DbMutex& db, const std::string& project_id,
                                           const std::filesystem::path& root);

// `reconcile_project` at most once at a time per project: a caller that finds a run in progress
// waits for it and answers Noop (the other run covered it), as does a re-entrant call.
Result<ReconcileOutcome> reconcile_project_once(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                                const std::filesystem::path& root);

}  // namespace kestrune::services::reconcile
