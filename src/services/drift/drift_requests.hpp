// The drift work the routes ask for that is not a check: setting a project's baseline from its
// repository folder, listing its stored reports, acknowledging one. Each takes the main database
// through the labelled lock under the caller's holder label; a poisoned lock fails with Internal
// "db lock poisoned: poisoned lock: another task failed inside".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::drift {

// Finds the project's repository folder under the lock (an unknown project: NotFound; none
// linked: `project_without_folder`'s Conflict), captures it with the lock released, and
// replaces the baseline under the lock again. The number of files recorded. Blocking: run it on
// the blocking pool. A failed capture or replacement leaves the earlier baseline in place.
Result<std::size_t> set_drift_baseline(db::DbMutex& db, const char* holder, const std::string& project_id);

// At most `limit` of the project's reports, newest first.
Result<std::vector<DriftReport>> list_project_drift_reports(db::DbMutex& db, const char* holder,
                                                            const std::string& project_id, std::uint32_t limit);

// Idempotent; NotFound "drift report not found: {id}" for an unknown report.
Result<void> acknowledge_project_drift_report(db::DbMutex& db, const char* holder, const std::string& id);

}  // namespace kestrune::services::drift
