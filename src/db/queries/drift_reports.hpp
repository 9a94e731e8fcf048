// The stored drift reports that other features read: a project's full scans and their entries.
//
// Entries stay in the stored JSON form (a list of finding objects, each with its "severity"), so
// that an answer shows them exactly as the drift check wrote them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct FullScanReport {
    std::string id;
    std::string generated_at;
    std::optional<std::string> source;
};

struct DriftFinding {
    std::string severity;    // "high", "medium" or "low" as stored
    std::string json_text;  // the finding object, compact
};

// The project's reports with trigger_kind "full_scan", in no particular order.
Result<std::vector<FullScanReport>> list_full_scan_reports(Connection& main_db, const std::string& project_id);
// Entries per report id. A report whose entries are not a JSON list of objects is logged at WARN
// "skipping drift scan with unreadable entries" and left out; a missing row fails the whole call.
Result<std::map<std::string, std::vector<DriftFinding>>> load_report_entries_by_id(
    Connection& main_db, const std::vector<std::string>& report_ids);

}  // namespace kestrune::db::queries
