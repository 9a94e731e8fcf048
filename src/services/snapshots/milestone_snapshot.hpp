// Milestone snapshots: the planning records of every project stored in the version history when
// a phase is completed.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::snapshots {

// "milestone: phase '<name>' completed"
std::string milestone_label(const std::string& phase_name);

// Captures the whole plan from `main` and stores it in `version` with the trigger "milestone" and
// `label`; returns the snapshot's id. The caller holds the main lock, then the version lock. A
// failure stores nothing.
Result<std::int64_t> create_milestone_snapshot(db::Connection& main, db::Connection& version, const std::string& label);

}  // namespace kestrune::services::snapshots
