// The settings columns of a project row: the report-hook switch, the project's own extra
// agent-artifact paths and the eight receipt-judgement settings. They are local to this machine
// (no sync operation is written for them).
//
// Constant SQL with bound values only; the caller holds the main database lock. Every read fails
// with NotFound "project not found: <id>" when there is no such project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<bool> read_report_hook_enabled(Connection& main, const std::string& project_id);

// Writes the switch and stamps `updated_at`, even when the value does not change.
Result<void> set_report_hook_enabled(Connection& main, const std::string& project_id, bool enabled);

// Stores the list as a JSON array of texts and stamps `updated_at`.
Result<void> set_project_agent_artifact_paths(Connection& main, const std::string& project_id,
                                              const std::vector<std::string>& paths);

// The judgement columns of one project, in the order the judgement service reads them.
struct ZerkSettingsRow {
    double alert_floor = 0.0;
    double file_threshold = 0.0;
    bool send_diffs = false;
    bool alert_on_deterministic = false;
    bool notify = false;
    bool send_prompts = false;
    double cost_ratio = 0.0;
    double max_file_guard = 0.0;
    bool operator==(const ZerkSettingsRow&) const = default;
};

Result<ZerkSettingsRow> read_zerk_settings(Connection& main, const std::string& project_id);

// Writes all eight columns in one statement.
Result<void> write_zerk_settings(Connection& main, const std::string& project_id, const ZerkSettingsRow& settings);

// Sets the seven pinned judgement columns (every one but `notify`) to `fixed` in every project
// where one of them differs; the number of projects reset (0 writes nothing).
Result<std::uint64_t> reset_pinned_zerk_settings(Connection& main, const ZerkSettingsRow& fixed);

}  // namespace kestrune::db::queries
