// A project's repository rescan cadence (`project.repo_rescan_cadence`) and the projects that take
// part in scheduled rescans. The cadence stays text here; its meaning belongs to the scheduler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// A project whose cadence is not "manual" and that has a repository connection: `path` is the one
// of its earliest connection by `created_at`.
struct RescanCandidateRow {
    std::string project_id;
    std::string cadence;
    std::string path;
};

// The cadence text, or none when the project does not exist.
Result<std::optional<std::string>> read_repo_rescan_cadence(Connection& main_db, const std::string& project_id);
// Every candidate, in the order the database returns them.
Result<std::vector<RescanCandidateRow>> list_rescan_candidates(Connection& main_db);
// The project's row when it is a candidate; none when it is manual, has no connection or is gone.
Result<std::optional<RescanCandidateRow>> rescan_candidate_for(Connection& main_db, const std::string& project_id);
// Stores the cadence text; the number of rows changed (0: no such project).
Result<std::int64_t> set_repo_rescan_cadence(Connection& main_db, const std::string& project_id,
                                             const std::string& cadence);

}  // namespace kestrune::db::queries
