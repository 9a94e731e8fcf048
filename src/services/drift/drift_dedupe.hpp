// Merging repeated drift findings. A check and a receipt both run several detectors over the same
// files, and two of them (or two plan items) may report the same thing: one finding stays.
#pragma once

#include <vector>

#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// Sorts stably by kind name, then `spec_ref` (absent first), then `summary`, all in byte order,
// and keeps the first entry of every (kind, summary, evidence): a later one is dropped, lending
// the kept entry its severity when that is more severe. `spec_ref` and severity are not part of
// the key; the kept entry keeps its own `spec_ref`.
std::vector<DriftEntry> dedupe_drift_entries(std::vector<DriftEntry> entries);

}  // namespace kestrune::services::drift
