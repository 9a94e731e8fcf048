// The middle of a drift check: the five detectors over the check's inputs, assembled into one
// unstored report (see report_assembly.hpp for what the assembly adds).
#pragma once

#include <cstddef>

#include "services/drift/detector_inputs.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// Runs every detector, always, in the order tech stack, constraints, non-goals, phase boundary,
// decisions; `unreadable_manifests` counts the manifests kept from the detectors because their
// dependencies could not be read (it chooses a skip reason). Never fails.
DriftReport run_detectors(const DetectorInputs& inputs, std::size_t unreadable_manifests);

}  // namespace kestrune::services::drift
