// The JSON forms the drift records are written in: the stored texts of a report's entries,
// diagnostics and coverage, a receipt's detector list, and the API bodies all share them.
// Compact, members in declared order, every member present (`spec_ref`, a report's `id` and an
// unknown `phase_has_globs` as null); only a report's `trigger_kind` and `acknowledged` are left
// out when unknown. Writers never fail. Their strict readers are drift_record_read's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/drift/drift_records.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::drift {

// Stored and wire texts of the enumerations.
std::string_view drift_kind_name(DriftKind kind);
std::string_view drift_severity_name(DriftSeverity severity);
std::string_view drift_source_name(DriftSource source);  // "user", "agent", "schedule"

void write_drift_entry(util::json::Writer& writer, const DriftEntry& entry);
// [{"kind":…,"severity":…,"summary":…,"evidence":[{"type":…,…}],"spec_ref":…|null}, …].
std::string serialize_drift_entries(const std::vector<DriftEntry>& entries);
// [{"source":…,"message":…,"spec_ref":…|null}, …].
std::string serialize_drift_diagnostics(const std::vector<DriftDiagnostic>& diagnostics);
// {"constraints_total":…, … ,"detectors_skipped":[{"name":…,"reason":…}]}, twelve members.
std::string serialize_coverage_summary(const CoverageSummary& coverage);

// Members of an object being written: the name, then the same form as the column texts.
void serialize_drift_entries_field(util::json::Writer& writer, const std::vector<DriftEntry>& entries);
void serialize_drift_diagnostics_field(util::json::Writer& writer, const std::vector<DriftDiagnostic>& diagnostics);
void serialize_coverage_field(util::json::Writer& writer, const CoverageSummary& coverage);
void serialize_detectors_skipped_field(util::json::Writer& writer, const std::vector<DetectorSkip>& skipped);

// One report as an API body object: project_id, generated_at, entries, id, diagnostics,
// coverage, then trigger_kind and acknowledged when known (a report read back from the store).
void serialize_drift_report(util::json::Writer& writer, const DriftReport& report);
std::string serialize_drift_report(const DriftReport& report);
// A listing: a JSON array of reports, "[]" when there are none.
std::string serialize_drift_reports(const std::vector<DriftReport>& reports);

}  // namespace kestrune::services::drift
