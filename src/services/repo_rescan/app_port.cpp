/*
 * Connects a rescan pass to the running program. Candidates are read on the pool under the
 * database lock, while the caller waits for the result. A rescan notes the watched project, runs
 * the drift check to its end, and only after a success announces it: a notice to the page, then a
 * topology rebuild request if the project was the watched one. Failures of the read or the check
 * come back as results, but a rebuild request that is not accepted is only logged.
 */
#include "services/repo_rescan/app_port.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/blocking_pool.hpp"
#include "core/poison_mutex.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/drift/drift_check.hpp"
#include "services/monitor/watcher_manager.hpp"
#include "services/repo_rescan/candidates.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::repo_rescan {

namespace {

Result<std::vector<RescanCandidate>> read_candidates_locked(db::DbMutex& db, const std::optional<std::string>& filter) {
    auto taken = db::db_lock_guard(db, kCandidatesLabel);
    // The lock is held even when poisoned, but the data behind it is not read then.
    if (taken.poisoned) return fail(AppError::other(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
    return read_rescan_candidates(*taken.guard, filter);
}

// Called only when the request was not sent, so `Sent` needs no wording of its own.
std::string_view send_failure_text(std::optional<core::TrySend> sent) {
    if (sent && *sent == core::TrySend::Full) return "no available capacity";
    // Closed, or no sink was ever attached: nobody will take the request.
    return "channel closed";
}

}  // namespace

Result<std::vector<RescanCandidate>> RescanAppPort::candidates(const std::optional<std::string>& project_id) {
    if (!handles_.db || !handles_.pool) return fail(AppError::unavailable("the main database is not open"));
    // The task holds its own reference to the database and its own copy of the id, so it does not
    // depend on the caller's objects.
    auto read = handles_.pool->spawn([db = handles_.db, project_id] { return read_candidates_locked(*db, project_id); });
    try {
        // Waits for the task and rethrows what it threw; the handlers turn that into an ordinary
        // error, so no exception from the read reaches the caller.
        return read.get();
    } catch (const std::exception& error) {
        return fail(AppError::other(fmt::format("candidate read panicked: {}", error.what())));
    } catch (...) {
        return fail(AppError::other("candidate read panicked: unknown error"));
    }
}

Result<void> RescanAppPort::rescan_project(const std::string& project_id) {
    if (!handles_.db || !handles_.pool) return fail(AppError::unavailable("the main database is not open"));
    // Read before the check: the rebuild follows the project that was watched when its check began.
    std::optional<std::string> active;
    if (handles_.watchers) active = handles_.watchers->active_project_id();
    auto report = drift::run_drift_check_blocking(handles_.db, *handles_.pool, project_id, drift::DriftSource::Schedule);
    // Returning here leaves a failed check unannounced.
    if (!report) return fail(std::move(report.error()));
    announce_rescan(handles_, project_id, active);
    return {};
}

void announce_rescan(const RescanAppHandles& handles, const std::string& project_id,
                     const std::optional<std::string>& active_project_id) {
    static const std::string kDriftScan[] = {"drift_scan"};
    if (handles.events) handles.events->notify(project_id, kDriftScan);
    // An empty optional equals no string, so without a watched project this returns after the
    // notice.
    if (active_project_id != project_id) return;
    // Stays empty when there are no channels, which then takes the same warning path as a closed
    // one.
    std::optional<core::TrySend> sent;
    if (handles.channels) sent = handles.channels->offer_topology({project_id, {}, changes::TopologyTrigger::Scheduled});
    if (sent == core::TrySend::Sent) return;
    // The stored check and the notice stand; only the rebuild is lost.
    logging::warn(kAppPortTarget, "repo rescan: topology derive queue unavailable; rebuild skipped",
                  {{"project_id", project_id}, {"error", send_failure_text(sent)}});
}

}  // namespace kestrune::services::repo_rescan
