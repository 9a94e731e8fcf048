// One drift check, from the call to the stored report: the plan read under the main database
// lock, the folder walked and the detectors run without it, the report stored under the lock
// again. The caller gets the stored report with its new id and only the entries at or above the
// project's drift threshold; the stored report keeps every entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::core {
class BlockingPool;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::drift {

// Runs `run_drift_check_inner` as one task of `pool` and waits for it; a task that throws gives
// Internal "drift check task panicked: {}". The check runs to its end even when the caller stops
// waiting for the answer.
Result<DriftReport> run_drift_check_blocking(const std::shared_ptr<db::DbMutex>& db, core::BlockingPool& pool,
                                             const std::string& project_id, DriftSource source);

// The check, stored as a full scan with `source`: the report with its new id, its entries filtered
// by the threshold read when it is stored. Nothing is stored when any step before the insert fails.
Result<DriftReport> run_drift_check_inner(db::DbMutex& db, const std::string& project_id, DriftSource source);

// The unstored report: the inputs under the lock ("orchestrator::run_drift_check"), the scan without.
Result<DriftReport> run_drift_check(db::DbMutex& db, const std::string& project_id);

// The entries whose severity ranks at least the threshold's: "high" keeps high, "medium" keeps
// high and medium, any other text keeps all. Order is kept.
std::vector<DriftEntry> apply_drift_threshold(std::vector<DriftEntry> entries, std::string_view threshold);

}  // namespace kestrune::services::drift
