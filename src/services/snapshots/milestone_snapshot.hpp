// Milestone snapshots: the planning records of every project stored in the version history when
// a phase is completed (taken by the snapshot taker, snapshot_taker.hpp).
#pragma once

#include <string>

namespace kestrune::services::snapshots {

// "milestone: phase '<name>' completed"
std::string milestone_label(const std::string& phase_name);

}  // namespace kestrune::services::snapshots
