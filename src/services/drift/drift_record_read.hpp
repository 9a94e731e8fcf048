// The strict readers of the drift records' JSON forms (the stored column texts): the exact
// counterparts of drift_record_json's writers.
//
// Records are read by member name in any order, unknown members skipped, or as an array of their
// values in declared order. A failure is AppError Serialization whose text is the first problem,
// e.g. "missing field `evidence` at line 1 column 48", "duplicate field `type` ...", "unknown
// variant `High`, expected one of `high`, `medium`, `low` ...", "invalid type: floating point
// `12.5`, expected u64 ...", "invalid length 4, expected struct DriftEntry with 5 elements ...",
// "trailing characters ..."; nothing is returned in part.
#pragma once

#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// A JSON array of entries (the `entries` column, a receipt's detector list).
Result<std::vector<DriftEntry>> parse_drift_entries(std::string_view text);
// A JSON array of diagnostics (the `diagnostics` column).
Result<std::vector<DriftDiagnostic>> parse_drift_diagnostics(std::string_view text);
// One coverage object (the `coverage` column); `phase_has_globs`, `detectors_applicable` and
// `detectors_skipped` may be absent (none, 0, empty).
Result<CoverageSummary> parse_coverage_summary(std::string_view text);

}  // namespace kestrune::services::drift
