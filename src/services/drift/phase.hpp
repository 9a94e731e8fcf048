// The phase-boundary detector: changed files that lie outside every path glob of the phase the
// changes are held to (the active phase in a drift check). Pure apart from one warning when the
// phase's globs cannot be combined; never fails: a phase whose globs cannot be read is reported
// as unenforceable, with a diagnostic for each unreadable part.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// The phase as the detector needs it, borrowed for the call: its name and its stored `path_globs`
// text (a JSON array of glob texts).
struct BoundaryPhase {
    std::string_view name;
    std::string_view path_globs;
};

// No phase: the empty outcome. Otherwise `total` is 1 and each changed path that no glob matches
// (in the plan glob dialect, drift_globs.hpp) is one `phase_boundary` entry, in path order.
DetectorOutcome detect_phase_boundary_drift(const std::optional<BoundaryPhase>& phase,
                                            std::span<const std::string> changed_paths);

}  // namespace kestrune::services::drift
