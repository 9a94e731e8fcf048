// The build cohort that every crash report is tagged with ("cohort"), so reports of a trial build
// can be told from the general release. The build carries a marker "kestrune-cohort=<name>;"
// whose name is the build setting KESTRUNE_COHORT.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::crash_report {

inline constexpr std::string_view kGeneralCohort = "general";

// The name in `marker`: the text after "kestrune-cohort=" without one final ";". It must be one or
// more ASCII letters, digits and underscores; anything else, or a marker without the prefix, is "general".
std::string cohort_from_marker(std::string_view marker);

// This build's marker, "kestrune-cohort=<KESTRUNE_COHORT>;".
std::string_view build_cohort_marker();

// This build's cohort, worked out once.
const std::string& build_cohort();

}  // namespace kestrune::services::crash_report
