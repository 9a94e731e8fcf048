// The JSON form of drift findings: the stored text of a report's entries, of a receipt's detector
// list and the API bodies share it. Compact, members in declared order, `spec_ref` always present.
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

void write_drift_entry(util::json::Writer& writer, const DriftEntry& entry);
// [{"kind":…,"severity":…,"summary":…,"evidence":[{"type":…,…}],"spec_ref":…|null}, …].
std::string serialize_drift_entries(const std::vector<DriftEntry>& entries);

}  // namespace kestrune::services::drift
