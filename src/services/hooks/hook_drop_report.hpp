// The report of the hook calls the intake refused at its rate limit: once a second the worker
// "kestrune-hook-drops" takes the admission's tally, logs one WARN with the count, and adds the
// counts, with those of the calls the database did not take (which the intake said itself), to each
// session's stored total (db/queries/hook_call_drops.hpp), which the activity
// view and the ticket's receipt read. Its last report runs as it stops, so a refusal counted just
// before the exit is stored too.
#pragma once

#include <chrono>
#include <memory>

#include "core/app_error.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::hooks {

class HookAdmission;

inline constexpr std::chrono::milliseconds kHookDropReportPeriod{1000};

// One report: logs and stores what the tally holds; nothing when it is empty. Counts that cannot be
// stored (a full disk) go back to the tally for the next report, and the error is answered (the
// worker logs it once for a stretch of failed reports).
Result<void> report_hook_refusals(db::DbMutex& db, HookAdmission& admission);

Result<void> start_hook_drop_reporter(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                      std::shared_ptr<HookAdmission> admission);

}  // namespace kestrune::services::hooks
