// The two halves of a drift check's work before storing: the plan read from the database (under
// the caller's hold of the lock), and the folder scan with the detector run (with no lock held).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "services/drift/detector_inputs.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/drift/drift_records.hpp"
#include "services/drift/text_file_search.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::drift {

class RepoFiles;

inline constexpr std::string_view kNoBaselineNote =
    "no drift baseline set — scope and phase detectors evaluated 0 files; set one via POST /drift/baseline";

// Checks and baselines read the project's folder: one with none linked is Conflict, naming the
// remedy.
AppError project_without_folder(const std::string& project_id);

// What a check reads of the database, in one hold of the lock.
struct DriftInputs {
    std::string project_id;
    std::filesystem::path repo_root;  // the oldest repository connection's folder
    nlohmann::json tech_stack;
    nlohmann::json constraints;
    nlohmann::json non_goals;
    nlohmann::json decisions;
    std::optional<ActivePhase> active_phase;
    std::optional<BaselineMap> baseline;  // none: no baseline rows
};

// The walked files (paths sorted by bytes) that are new or changed against the baseline, in order.
std::vector<std::string> changed_files(const RepoFiles& files, const monitor::FsSnapshot& walked,
                                       const std::vector<std::string>& sorted_paths, const BaselineMap& baseline);

// The project ("project not found: {}"), its repository connection (Other "project has no
// repo_connection"), the plan texts parsed as single JSON values (tech_stack, then constraints,
// then non_goals: a Serialization error with the reader's message), the decisions oldest first, the
// first phase whose status is exactly "active", and the baseline.
Result<DriftInputs> collect_drift_inputs(db::Connection& connection, const std::string& project_id);
// The same without the baseline, which may be large: the check reads it after the lock is released.
Result<DriftInputs> collect_plan_inputs(db::Connection& connection, const std::string& project_id);

// Walks the folder with the project's ignore set, finds the changed and text files and the
// manifests, runs the detectors and adds the unreadable-manifest, search-limit (when patterns were
// searched and the limit left files unread) and missing-baseline notes, in that order. A
// folder that does not exist or cannot be listed fails with Invalid "repo path does not exist or
// is not a directory: {path}".
Result<DriftReport> run_drift_scan(const DriftInputs& inputs);

}  // namespace kestrune::services::drift
