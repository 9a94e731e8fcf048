// Taking the program's own snapshots of the plan (the automatic one and the milestones) off the
// path of the write that made them due.
//
// Reading a large plan and writing it out takes far longer than the write that triggers it, and
// that write holds the main database lock. So under the writer's locks the taker only fixes the
// moment: it opens a reader of the main database file and begins a read transaction there, which
// sees the plan exactly as the write committed it whatever later writes do. Its worker
// ("kestrune-snapshot-taker") then reads the plan on that reader without any lock of the main
// database, writes the body, and holds the version database's mutex only for the insert.
//
// The stored row's `timestamp` is the moment the snapshot was fixed, so the automatic count (events
// after the newest snapshot) counts every change the snapshot does not hold, also those recorded
// while it was being read. One automatic snapshot is in flight at a time: while it is, a due check
// does nothing, since its row restarts the count. Milestones all queue, in order.
//
// Until the worker runs (before `start`, or when it could not start) and where no reader can be
// opened (a database without a file), the snapshot is read and stored on the caller's connections,
// under its locks, as one step. At exit the worker stores what it was given, then ends. Failures
// are logged (WARN "snapshot not stored") and never reach the write. Safe to call from any thread.
//
// Each stored snapshot is told to the page as an `entities-changed` notice naming
// "spec_snapshot" (with no project: a snapshot holds every project), so its History follows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::core {
class WorkerSet;
}
namespace kestrune::db {
class Connection;
}
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::snapshots {

// The kind of record a stored snapshot is to the page's entities-changed notices.
inline constexpr std::string_view kSnapshotEntity = "spec_snapshot";

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

class SnapshotTaker {
public:
    // `version_db` is where the worker stores; it outlives the taker. `events` may be null (no
    // page to tell).
    SnapshotTaker(VersionDb* version_db, std::shared_ptr<sync::EntityEvents> events);
    ~SnapshotTaker();
    SnapshotTaker(const SnapshotTaker&) = delete;
    SnapshotTaker& operator=(const SnapshotTaker&) = delete;

    // Starts the worker. A failure to start is the error, and snapshots go on being taken on the
    // callers' connections. A second call is refused.
    Result<void> start(core::WorkerSet& workers);

    // After a recorded change: when the events since the newest snapshot reach the threshold, fixes
    // an "auto" snapshot. The caller holds the main lock (`main`) and the version database's mutex
    // (`version`). Only a failing count is an error.
    Result<void> auto_snapshot_if_due(db::Connection& main, db::Connection& version);

    // A phase was completed: fixes a "milestone" snapshot with `label`. Same locks as above.
    void milestone(db::Connection& main, db::Connection& version, std::string label);

    struct State;

private:
    void take(db::Connection& main, db::Connection& version, std::string trigger, std::string label, bool automatic);

    std::shared_ptr<State> state_;
};

}  // namespace kestrune::services::snapshots
