// Removing rows recorded under paths the project's ignore policy now excludes: once per project
// the non-commit changes recorded before a cut-over time, and on every run the snapshot rows.
// Commit changes are history and are never touched.
//
// The main lock is taken per step and per chunk of 500 paths, never while paths are matched, so
// a purge of a large history never holds it for long. What a failed run deleted stays deleted;
// the marker is set only once the change rows are done.
#pragma once

#include <string>

#include "core/app_error.hpp"
#include "services/monitor/ignore_set.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::reconcile {

// `cutover_candidate`: now, as "%Y-%m-%dT%H:%M:%fZ" text; used only by the project's first run.
Result<void> purge_ignored_rows(db::DbMutex& db, const char* holder, const std::string& project_id,
                                const monitor::IgnoreSet& ignore, const std::string& cutover_candidate);

}  // namespace kestrune::services::reconcile
