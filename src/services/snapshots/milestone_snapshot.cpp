/*
 * Builds a milestone label, inserting the phase name unescaped: Beta gives "milestone: phase
 * 'Beta' completed".
 */
#include "services/snapshots/milestone_snapshot.hpp"

#include <fmt/format.h>

namespace kestrune::services::snapshots {

std::string milestone_label(const std::string& phase_name) {
    return fmt::format("milestone: phase '{}' completed", phase_name);
}

}  // namespace kestrune::services::snapshots
