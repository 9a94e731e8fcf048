// Storing one enriched change as a change_event row on a connection whose main lock the caller
// holds: the "commit file already recorded" test, the insert, the stamp and the observation mark,
// inside one savepoint of their own, so the row, its stamp and the mark land together and a change
// that fails leaves nothing behind (and, inside a larger transaction, nothing of its own undone
// but itself).
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/monitor/watched_change.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

struct ClassifiedChange {
    std::string change_event_id;
    std::string classification;  // always "pending"
};

using StoreOutcome = Result<std::optional<ClassifiedChange>>;

// None when the change is a commit file already recorded (the mark still moves).
StoreOutcome store_change(db::Connection& connection, const monitor::WatchedChange& change, StampingCache& cache);

}  // namespace kestrune::services::changes
