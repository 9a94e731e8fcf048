// Single flight of start-up reconciliations: two reconciliations of one project on one database
// never run at once, process-wide.
//
// The first caller for a (database, project) key gets an `InflightReconcile` guard; the entry lasts
// until the guard is destroyed, whether the reconciliation succeeded or not. A caller on another
// thread waits for the entry to go and then does not reconcile (the one that ran covered it). A
// waiter whose wait runs out, or whose stop token fires, gives up as well: it never runs beside the
// running one, which would record the same changes twice. Every skip means "nothing to do" (the
// reconciliation's `Noop`); the next activation reconciles again. Safe from any thread.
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
InflightAcquire begin_inflight_reconcile(const void* database, const std::string& project_id,
                                         std::chrono::milliseconds wait = kInflightReconcileWait,
                                         std::stop_token stop = {});

// Removes the entry (if any) and wakes every waiter; what destroying the guard does.
void finish_inflight_reconcile(const void* database, const std::string& project_id);

}  // namespace kestrune::services::vcs
