#include "services/snapshots/auto_snapshot.hpp"

#include <string>

#include "db/queries/snapshot_due.hpp"
#include "services/snapshots/plan_snapshot.hpp"

namespace kestrune::services::snapshots {

Result<bool> auto_snapshot_due(db::Connection& version) {
    // An unreadable newest snapshot counts as none: the check then counts from the first event
    // rather than never firing again.
    auto newest = db::queries::newest_snapshot_timestamp(version);
    const std::optional<std::string> since = newest ? std::move(*newest) : std::nullopt;
    auto count = db::queries::count_spec_events_after(version, since);
    if (!count) return fail(count.error());
    return *count >= AUTO_SNAPSHOT_EVENT_THRESHOLD;
}

Result<std::optional<std::int64_t>> auto_snapshot_if_due(db::Connection& main, db::Connection& version) {
    auto due = auto_snapshot_due(version);
    if (!due) return fail(due.error());
    if (!*due) return std::optional<std::int64_t>{};
    auto stored = store_plan_snapshot(main, version, "auto", std::string(kAutoSnapshotLabel));
    if (!stored) return fail(stored.error());
    return std::optional<std::int64_t>{*stored};
}

}  // namespace kestrune::services::snapshots
