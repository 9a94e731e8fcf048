/*
 * Takes the database lock twice, once to read the plan and once to store the report, and scans the
 * folder between the two holds. run_drift_check covers the first hold and the scan;
 * run_drift_check_inner adds the threshold, the insert and the filtering; the blocking form runs
 * all of it on a pool task. The scan therefore works on the plan as it stood at the first hold,
 * while the threshold is the one in force at the second.
 */
#include "services/drift/drift_check.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "services/drift/drift_report_store.hpp"
#include "services/drift/drift_scan.hpp"

namespace kestrune::services::drift {

namespace {

constexpr const char* kInputsHolder = "orchestrator::run_drift_check";
constexpr const char* kStoreHolder = "drift::run_drift_check_inner";

AppError poisoned_lock() { return AppError::other("db lock poisoned: poisoned lock: another task failed inside"); }

// Higher is more severe, on the same scale as threshold_rank, so the two compare directly. The
// rank in drift_dedupe.cpp runs the other way.
int severity_rank(DriftSeverity severity) {
    switch (severity) {
        case DriftSeverity::High: return 2;
        case DriftSeverity::Medium: return 1;
        case DriftSeverity::Low: return 0;
    }
    return 0;
}

int threshold_rank(std::string_view threshold) {
    if (threshold == "high") return 2;
    if (threshold == "medium") return 1;
    return 0;
}

}  // namespace

std::vector<DriftEntry> apply_drift_threshold(std::vector<DriftEntry> entries, std::string_view threshold) {
    const int lowest = threshold_rank(threshold);
    // For "medium" `lowest` is 1: entries of rank 2 and 1 stay and those of rank 0 go.
    std::erase_if(entries, [&](const DriftEntry& entry) { return severity_rank(entry.severity) < lowest; });
    return entries;
}

Result<DriftReport> run_drift_check(db::DbMutex& db, const std::string& project_id) {
    // The baseline can hold a row per file of a large repository: it is read through a second
    // connection after the lock is released, unless the database is in memory (or that connection
    // cannot be opened), when it is read under the lock with the rest of the plan.
    std::optional<db::Connection> reader;
    // The guard lives inside this lambda, so returning from it releases the lock before the
    // baseline is loaded and the folder is scanned.
    Result<DriftInputs> inputs = [&]() -> Result<DriftInputs> {
        auto held = db::db_lock_guard(db, kInputsHolder);
        if (held.poisoned) return fail(poisoned_lock());
        if (const std::string file = held.guard->main_file_name(); !file.empty()) {
            if (auto opened = db::open_snapshot_reader(file)) {
                reader.emplace(std::move(*opened));
                return collect_plan_inputs(*held.guard, project_id);
            }
        }
        return collect_drift_inputs(*held.guard, project_id);
    }();
    if (!inputs) return fail(std::move(inputs.error()));
    // A set `reader` means that the lambda took the plan alone and the baseline is still to be
    // filled in; otherwise collect_drift_inputs has already dealt with it.
    if (reader) {
        auto baseline = load_drift_baseline(*reader, project_id);
        if (!baseline) return fail(std::move(baseline.error()));
        inputs->baseline = std::move(*baseline);
    }
    return run_drift_scan(*inputs);
}

Result<DriftReport> run_drift_check_inner(db::DbMutex& db, const std::string& project_id, DriftSource source) {
    auto report = run_drift_check(db, project_id);
    if (!report) return report;
    auto held = db::db_lock_guard(db, kStoreHolder);
    if (held.poisoned) return fail(poisoned_lock());
    auto threshold = get_drift_threshold(*held.guard, project_id);
    if (!threshold) return fail(std::move(threshold.error()));
    auto id = insert_drift_report(*held.guard, *report, kFullScanTrigger, source);
    if (!id) return fail(std::move(id.error()));
    report->id = std::move(*id);
    // Must follow the insert: filtering earlier would drop the lesser entries from the stored
    // report too.
    report->entries = apply_drift_threshold(std::move(report->entries), *threshold);
    return report;
}

Result<DriftReport> run_drift_check_blocking(const std::shared_ptr<db::DbMutex>& db, core::BlockingPool& pool,
                                             const std::string& project_id, DriftSource source) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    // The task holds its own handle on the database, so it finishes even when the caller has gone.
    auto task = pool.spawn([db, project_id, source] { return run_drift_check_inner(*db, project_id, source); });
    try {
        // get() rethrows what the task threw. An error that the check returns as a Result passes
        // through unchanged; only exceptions become Internal.
        return task.get();
    } catch (const std::exception& failure) {
        return fail(AppError::internal(fmt::format("drift check task panicked: {}", failure.what())));
    } catch (...) {
        return fail(AppError::internal("drift check task panicked: unknown failure"));
    }
}

}  // namespace kestrune::services::drift
