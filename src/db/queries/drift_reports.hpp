// The `drift_report` table: stored drift checks, a project's bounded history of them, and the
// project's drift threshold they are filtered by.
//
// Rows hold their JSON columns as text; reading them into drift records is the drift report
// store's (services/drift/drift_report_store.hpp), which is what features call. Every function
// works on a connection its caller holds (the main one, under the labelled lock) and takes no
// lock of its own; database failures come back as AppError Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// How much history an insert keeps: a report survives when it is among the project's newest
// reports or among its newest full scans (newest: larger generated_at, then larger id).
inline constexpr std::uint32_t kDriftReportsKept = 100;
inline constexpr std::uint32_t kDriftFullScansKept = 20;

// The reference of a stored full-scan report. `source`: "user", "agent", "schedule", or none for
// rows stored without one (or before the column existed).
struct DriftReportRef {
    std::string id;
    std::string generated_at;
    std::optional<std::string> source;
    bool operator==(const DriftReportRef&) const = default;
};

struct NewDriftReportRow {
    std::string id;
    std::string project_id;
    std::string generated_at;
    std::string trigger_kind;  // "full_scan"
    std::string entries;
    std::string diagnostics;
    std::string coverage;
    std::optional<std::string> source;
};

struct DriftReportRow {
    std::string id;
    std::string project_id;
    std::string generated_at;
    std::string trigger_kind;
    std::string entries;
    std::string diagnostics;
    std::string coverage;
    bool acknowledged = false;
};

// One INSERT; `acknowledged` takes its default 0. The foreign key refuses an unknown project.
Result<void> insert_drift_report_row(Connection& main_db, const NewDriftReportRow& row);
// Deletes the project's reports beyond the kept history; returns how many went.
Result<std::int64_t> prune_drift_reports(Connection& main_db, const std::string& project_id);
// At most `limit` of the project's reports, newest generated_at first (equal times in the
// database's order).
Result<std::vector<DriftReportRow>> list_drift_report_rows(Connection& main_db, const std::string& project_id,
                                                           std::uint32_t limit);
// Sets acknowledged = 1; false when no row has the id (an acknowledged row still counts).
Result<bool> acknowledge_drift_report_row(Connection& main_db, const std::string& id);
// The project's drift_threshold ("low", "medium", "high"), none when there is no such project.
Result<std::optional<std::string>> project_drift_threshold(Connection& main_db, const std::string& project_id);

// The project's reports with trigger_kind "full_scan", in no particular order.
Result<std::vector<DriftReportRef>> list_full_scan_reports(Connection& main_db, const std::string& project_id);
// The entries text of each id, in the given order (one statement prepared for all). An id without
// a row fails the whole call.
Result<std::vector<std::pair<std::string, std::string>>> load_report_entry_texts(
    Connection& main_db, const std::vector<std::string>& report_ids);

}  // namespace kestrune::db::queries
