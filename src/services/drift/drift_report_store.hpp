// The drift report store: a project's stored drift checks with a bounded history, their listing
// and acknowledgement, the project's drift threshold, and the full-scan references and findings
// other features read.
//
// Every function works on the main connection its caller already holds through the labelled lock
// (a check holds it across `get_drift_threshold` and `insert_drift_report`, a route across a
// listing or an acknowledgement) and takes no lock of its own. Database failures come back as
// AppError Database, unreadable stored JSON as AppError Serialization.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/drift_reports.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::drift {

// Every check is stored as a full scan; "per_change" rows are retired (purged at each open).
inline constexpr std::string_view kFullScanTrigger = "full_scan";

using db::queries::DriftReportRef;

// Stores a fresh report (its project_id, generated_at, entries, diagnostics and coverage; every
// entry, unfiltered) under a new row id with the trigger kind and source, unacknowledged, then
// prunes the project's history to its newest 100 reports or newest 20 full scans. Both run in
// one savepoint: a failure stores nothing. Returns the new id. An unknown project is refused by
// the foreign key.
Result<std::string> insert_drift_report(db::Connection& main_db, const DriftReport& report,
                                        std::string_view trigger_kind, std::optional<DriftSource> source);

// At most `limit` of the project's reports, newest first, with id, trigger_kind and acknowledged.
// One row whose stored JSON does not read fails the whole listing (Serialization).
Result<std::vector<DriftReport>> list_drift_reports(db::Connection& main_db, const std::string& project_id,
                                                    std::uint32_t limit);

// Marks the report acknowledged; again is fine. Not found: "drift report not found: <id>".
Result<void> acknowledge_drift_report(db::Connection& main_db, const std::string& id);

// The project's drift_threshold text ("low", "medium", "high"). Not found: "project not found: <id>".
Result<std::string> get_drift_threshold(db::Connection& main_db, const std::string& project_id);

// The project's full-scan references, in no defined order.
Result<std::vector<DriftReportRef>> list_full_scan_reports(db::Connection& main_db, const std::string& project_id);

// The entries of each report id (a repeated id once). A report whose entries do not read is left
// out with a WARN "skipping drift scan with unreadable entries" (fields report_id, error); an id
// without a row fails the whole call.
Result<std::map<std::string, std::vector<DriftEntry>>> load_report_entries_by_id(
    db::Connection& main_db, const std::vector<std::string>& report_ids);

}  // namespace kestrune::services::drift
