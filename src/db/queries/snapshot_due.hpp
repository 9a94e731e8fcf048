// The two counting reads that decide whether an automatic snapshot is due: the newest snapshot's
// time and the number of events logged after it.
//
// Version-history connection only; the caller holds its mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The `timestamp` of the snapshot with the highest id (any trigger); none when there is no snapshot.
Result<std::optional<std::string>> newest_snapshot_timestamp(Connection& version_db);

// Events whose `timestamp` sorts strictly after `after` as text (an event of the same millisecond
// does not count); every event when `after` is none.
Result<std::int64_t> count_spec_events_after(Connection& version_db, const std::optional<std::string>& after);

}  // namespace kestrune::db::queries
