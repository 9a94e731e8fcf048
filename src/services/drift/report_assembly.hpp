// Turning the five detector outcomes of one check into its unstored report: which detectors did
// not apply and why, the coverage of the plan, the findings merged, ordered by kind name and
// capped per (kind, spec_ref), and a note for every capped group.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// The most entries one (kind, spec_ref) group keeps in a report; the rest are counted in a note.
inline constexpr std::size_t kMaxEntriesPerGroup = 50;

// The outcomes in the order the detectors run.
struct DetectorOutcomes {
    DetectorOutcome tech_stack;
    DetectorOutcome constraint;
    DetectorOutcome non_goal;
    DetectorOutcome phase_boundary;
    DetectorOutcome decision;
};

// What the detectors were given, as far as the skip reasons need it.
struct CheckFacts {
    bool active_phase = false;
    bool baseline_present = false;
    std::size_t readable_manifests = 0;
    std::size_t unreadable_manifests = 0;
};

// `generated_at` is taken as given; id, trigger kind and acknowledged stay unset.
DriftReport assemble_drift_report(std::string project_id, DetectorOutcomes outcomes, const CheckFacts& facts,
                                  std::string generated_at);

// RFC 3339 UTC with "Z": up to nine fraction digits, trailing zeros removed (no fraction when it
// is zero); "1970-01-01T00:00:00Z" for an instant outside years 0000-9999.
std::string drift_generated_at(std::chrono::system_clock::time_point when);

}  // namespace kestrune::services::drift
