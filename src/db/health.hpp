// The start-up health check every opener runs, and the process-wide list of its findings.
//
// `check_db_health` folds the write-ahead log back into the file (a failure is only a warning) and
// runs SQLite's check at the depth asked; it passes only when the first row is exactly "ok". The
// full check costs N log N (about 3 s for a 150 MB file): the opener asks for it unless the file
// carries a holding clean-exit mark (clean_exit.hpp), and then asks only for the structural
// check, which reads every page once (about 0.3 s for the same file). A failure is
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

enum class HealthCheckDepth {
    // "PRAGMA quick_check": every page of the file read once; every b-tree's pages, cells, key
    // order and overflow chains, the free list, every page used exactly once, and every row's NOT
    // NULL and CHECK constraints. Damage from outside (a disk, a partial copy, another program's
    // bytes) shows here.
    Structure,
    // "PRAGMA integrity_check": the above, and every index entry against its table's row and every
    // UNIQUE constraint: what only a fault inside SQLite's own writes would break.
    Full,
};

// Success, or AppError Other "<label>: database corruption detected. Recovery should be attempted
// manually." / "<label>: integrity check failed: <why>". Records a finding on failure.
Result<void> check_db_health(Connection& connection, std::string_view label, const std::filesystem::path& path,
                             HealthCheckDepth depth = HealthCheckDepth::Full);

// True when the check's first row is exactly "ok"; AppError Database when it could not run. The
// file is read through a memory map for the check's length (a third faster than through the page
// cache's copies), and the connection's own setting is put back after it.
Result<bool> integrity_check_ok(Connection& connection, HealthCheckDepth depth = HealthCheckDepth::Full);

// Appends to the process-wide list (dropped silently when its lock is poisoned).
void record_health_finding(HealthFinding finding);

// The whole list, leaving it empty (empty when its lock is poisoned).
std::vector<HealthFinding> take_startup_health_report();

}  // namespace kestrune::db
