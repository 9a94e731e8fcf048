// Storing the whole plan as one snapshot: the capture of every project's planning records from
// the main database, written as the snapshot body and inserted into the version history. Shared
// by the snapshot makers (milestone, automatic).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::snapshots {

// The whole plan as `main` holds it, written as one snapshot body. A failing read is the error.
Result<std::string> capture_plan_body(db::Connection& main);

// Captures from `main`, then inserts with `trigger` and `label`; returns the new snapshot's id. The
// caller holds the main lock, then the version lock. A failing capture stores nothing.
Result<std::int64_t> store_plan_snapshot(db::Connection& main, db::Connection& version, std::string_view trigger,
                                         const std::optional<std::string>& label);

}  // namespace kestrune::services::snapshots
