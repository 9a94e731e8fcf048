// The automatic snapshot: after enough logged changes the whole plan is stored with the trigger
// "auto" (by the snapshot taker, snapshot_taker.hpp). Any snapshot (of any trigger) restarts the
// count, which runs over the events of every project.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::snapshots {

// Events logged after the newest snapshot that make the next check store one.
inline constexpr std::int64_t AUTO_SNAPSHOT_EVENT_THRESHOLD = 50;
inline constexpr std::string_view kAutoSnapshotLabel = "auto: event threshold reached";

// Whether the events logged after the newest snapshot (every event when there is none, or when its
// time cannot be read) reach the threshold. Version database only; a failing count is the error.
Result<bool> auto_snapshot_due(db::Connection& version);

}  // namespace kestrune::services::snapshots
