// The constraint detector: every line of the given files that a constraint's `pattern` matches
// becomes a finding. Pure: it reads no file, keeps no state and never fails; a constraint that
// cannot be checked becomes an unenforceable item (and, for a pattern that does not compile or that
// the linear-time matcher gives up on, a diagnostic), and the other constraints are still checked.
#pragma once

#include <span>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// A file handed to a detector: its root-relative path as the caller writes it, and its whole text.
using PathText = std::pair<std::string, std::string>;

// `constraints` is the plan's parsed constraints (only an array is examined: `total` is its length);
// each element's `pattern`, `constraint` (its name) and `severity` are read. Entries come by
// constraint, then file, then line (1-based); one per matching line; lines end at LF, a CR right
// before it dropped, so `^` and `$` anchor per line.
DetectorOutcome detect_constraint_drift(const nlohmann::json& constraints, std::span<const PathText> files);

}  // namespace kestrune::services::drift
