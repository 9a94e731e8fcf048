/*
 * Turns the marker text fixed at build time into the cohort name, with one validated copy kept for
 * the life of the process.
 */
#include "services/crash_report/cohort.hpp"

// Set by the build for this file alone (KESTRUNE_COHORT); a build without it is the general one.
#ifndef KESTRUNE_COHORT
#define KESTRUNE_COHORT "general"
#endif

namespace kestrune::services::crash_report {

namespace {
constexpr std::string_view kMarkerPrefix = "kestrune-cohort=";

bool is_cohort_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

std::string cohort_from_marker(std::string_view marker) {
    if (!marker.starts_with(kMarkerPrefix)) return std::string(kGeneralCohort);
    std::string_view name = marker.substr(kMarkerPrefix.size());
    // One ";" is dropped, not all: "kestrune-cohort=beta;" gives "beta", while
    // "kestrune-cohort=beta;;" leaves "beta;", which fails the character check and becomes
    // "general".
    if (name.ends_with(';')) name.remove_suffix(1);
    if (name.empty()) return std::string(kGeneralCohort);
    for (char c : name) {
        if (!is_cohort_char(c)) return std::string(kGeneralCohort);
    }
    return std::string(name);
}

std::string_view build_cohort_marker() { return "kestrune-cohort=" KESTRUNE_COHORT ";"; }

const std::string& build_cohort() {
    // A local static is initialised once even if several threads arrive together, so the reference
    // handed out stays valid.
    static const std::string cohort = cohort_from_marker(build_cohort_marker());
    return cohort;
}

}  // namespace kestrune::services::crash_report
