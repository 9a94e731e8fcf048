// The start-up health check every opener runs, and the process-wide list of its findings.
//
// `check_db_health` folds the write-ahead log back into the file (a failure is only a warning) and
// runs SQLite's integrity check; it passes only when the first row is exactly "ok". A failure is
// recorded as a `HealthFinding` pointing at the database's newest pre-migration backup, and comes
// back as AppError Other with the text the opener returns. Logs use target
// "kestrune_lib::db::health". The findings list is shared by every thread that opens databases;
// the boot sequence takes it with `take_startup_health_report`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {

class Connection;

struct HealthFinding {
    std::string database;                    // the label: "kestrune.db", "version.db", "registry.db"
    std::string error;                       // "integrity_check failed" or "integrity check failed: …"
    std::optional<std::string> backup_path;  // newest backup of the database, when one exists
    bool operator==(const HealthFinding&) const = default;
};

// Success, or AppError Other "<label>: database corruption detected. Recovery should be attempted
// manually." / "<label>: integrity check failed: <why>". Records a finding on failure.
Result<void> check_db_health(Connection& connection, std::string_view label, const std::filesystem::path& path);

// True when the integrity check's first row is exactly "ok"; AppError Database when it could not run.
Result<bool> integrity_check_ok(Connection& connection);

// Appends to the process-wide list (dropped silently when its lock is poisoned).
void record_health_finding(HealthFinding finding);

// The whole list, leaving it empty (empty when its lock is poisoned).
std::vector<HealthFinding> take_startup_health_report();

}  // namespace kestrune::db
