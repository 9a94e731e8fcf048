// The reflex-label rule: a developer who keeps tapping the same answer fast is no longer reading
// the claims, so the project's calibration is frozen (reason "reflex") rather than fed.
//
// Over the project's newest 20 labels since the calibration's reset: when more than 90% carry one
// label and the median answer time of the timed ones (at least 10) is below 2000 ms, the
// calibration is frozen. Runs on the caller's main connection under the labelled lock, usually in
// the caller's savepoint.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct ClaimLabelRow;
}

namespace kestrune::services::receipt {

inline constexpr std::size_t kReflexWindow = 20;
inline constexpr std::size_t kReflexTimedAtLeast = 10;
inline constexpr double kReflexMedianBelowMs = 2000.0;

// Whether these rows (the window, newest first) show reflex labelling. Pure.
bool is_reflex_labelling(const std::vector<db::queries::ClaimLabelRow>& rows);

// True when it froze the calibration now (an earlier freeze reason stays).
Result<bool> check_reflex_labels(db::Connection& connection, std::string_view project_id);

}  // namespace kestrune::services::receipt
