#include "services/snapshots/auto_snapshot.hpp"

#include <string>

#include "db/queries/snapshot_due.hpp"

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

}  // namespace kestrune::services::snapshots
