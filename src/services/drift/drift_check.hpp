// One drift check, from the call to the stored report: the plan read under the main database
// lock, the folder walked and the detectors run without it, the report stored under the lock
// again. The caller gets the stored report with its new id and only the entries at or above the
// project's drift threshold.
#pragma once

#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::core {
class BlockingPool;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::drift {

// Runs the check as one task of `pool` and waits for it; a task that throws gives an internal
// error "drift check task panicked: {}".
Result<DriftReport> run_drift_check_blocking(const std::shared_ptr<db::DbMutex>& db, core::BlockingPool& pool,
                                             const std::string& project_id, DriftSource source);

}  // namespace kestrune::services::drift
