// Single flight of the runs that compare a project with what the program last knew of it: the
// start-up reconciliation of an activation and the tree rescan after lost events. Two such runs of
// one project on one database never run at once, process-wide (both write the project's
// file-system snapshot; side by side they would record the same changes twice).
//
// The first caller for a (database, project) key gets an `InflightReconcile` guard; the entry lasts
// until the guard is destroyed, whether the run succeeded or not. A reconciliation that finds
// another reconciliation running waits for it and then does not run (the one that ran covered it);
// one that finds only a rescan running waits for it and then runs. A rescan waits for whatever runs
// and then runs: it answers events lost since, which no earlier run saw. A waiter whose wait runs
// out, or whose stop token fires, gives up: it never runs beside the running one. A skipped
// reconciliation means "nothing to do" (its `Noop`); the next activation reconciles again. Safe
// from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace kestrune::services::vcs {

inline constexpr std::chrono::seconds kInflightReconcileWait{600};

// Why a reconciliation was not started.
enum class InflightSkip {
    SameThread,  // this thread already runs it (a re-entrant call)
    Finished,    // another thread ran it while this one waited
    TimedOut,    // the wait ran out while the other still ran
    Cancelled,   // the waiter was asked to stop
};

class InflightReconcile {
public:
    InflightReconcile(const void* database, std::string project_id)
        : database_(database), project_id_(std::move(project_id)) {}
    InflightReconcile(InflightReconcile&& other) noexcept
        : database_(std::exchange(other.database_, nullptr)), project_id_(std::move(other.project_id_)) {}
    InflightReconcile& operator=(InflightReconcile&&) = delete;
    ~InflightReconcile();

private:
    const void* database_;
    std::string project_id_;
};

struct InflightAcquire {
    std::optional<InflightReconcile> guard;  // set: reconcile now
    std::optional<InflightSkip> skipped;     // set: do not reconcile
};

// `database` identifies the database handle (its address); projects compare byte for byte.
// Skips with `Finished` only when a reconciliation ran while this caller waited.
InflightAcquire begin_inflight_reconcile(const void* database, const std::string& project_id,
                                         std::chrono::milliseconds wait = kInflightReconcileWait,
                                         std::stop_token stop = {});

// Waits for any run of the key to end, then takes it; skips only with `SameThread`, `TimedOut`
// or `Cancelled`.
InflightAcquire begin_inflight_rescan(const void* database, const std::string& project_id,
                                      std::chrono::milliseconds wait = kInflightReconcileWait,
                                      std::stop_token stop = {});

// Removes the entry (if any) and wakes every waiter; what destroying the guard does.
void finish_inflight_reconcile(const void* database, const std::string& project_id);

}  // namespace kestrune::services::vcs
