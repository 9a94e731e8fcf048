// What a rescan pass and the settings read from the main database: the projects that take part in
// scheduled rescans with their last full scan, and a project's last full scan alone. The caller
// holds the main database lock; nothing here locks or logs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/repo_rescan/due.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::repo_rescan {

// The newest `generated_at` of the project's full-scan drift reports; unreadable texts are
// skipped; none when no report remains.
Result<std::optional<Clock::time_point>> latest_full_scan_at(db::Connection& main_db, const std::string& project_id);

// Every candidate (no filter) in the database's order, or the one project when it is a candidate
// (an empty list when it is not). A stored cadence outside the four texts fails the whole read.
Result<std::vector<RescanCandidate>> read_rescan_candidates(db::Connection& main_db,
                                                            const std::optional<std::string>& project_id);

}  // namespace kestrune::services::repo_rescan
