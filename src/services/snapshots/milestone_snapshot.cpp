#include "services/snapshots/milestone_snapshot.hpp"

#include <fmt/format.h>

#include "services/snapshots/plan_snapshot.hpp"

namespace kestrune::services::snapshots {

std::string milestone_label(const std::string& phase_name) {
    return fmt::format("milestone: phase '{}' completed", phase_name);
}

Result<std::int64_t> create_milestone_snapshot(db::Connection& main, db::Connection& version, const std::string& label) {
    return store_plan_snapshot(main, version, "milestone", label);
}

}  // namespace kestrune::services::snapshots
