// The non-goal detector: changed files that lie inside the path globs of a non-goal. Pure and
// never fails: a non-goal without usable globs is reported as unenforceable, each malformed glob
// with a diagnostic, and the other non-goals are still checked.
#pragma once

#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// `non_goals` is the plan's parsed non-goals (only an array is examined: `total` is its length).
// An element's `non_goal` names it and its `path_globs` (an array of glob texts, or one text
// split at every comma) are matched in the plan glob dialect (drift_globs.hpp). Each changed path
// that a non-goal's globs match is one `scope` entry: by non-goal, then in path order, at most one
// per path and non-goal.
DetectorOutcome detect_non_goal_drift(const nlohmann::json& non_goals, std::span<const std::string> changed_paths);

}  // namespace kestrune::services::drift
