// A project's settings: the report-hook switch, the eight receipt-judgement settings and the
// project's own extra agent-artifact paths.
//
// A change is checked first (ranges, then the build's fixed judgement policy, then the paths), all
// before the database is touched; then every write and the purge of the pending change rows that
// the new paths cover happen in one transaction under one hold of the main lock, so they are
// stored together or not at all. Once committed, the merged path list goes to the running watchers
// of that project, which from then on skip changes under those paths. Worktree detection opens the
// repository and runs before the lock is taken. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/project_settings.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::services::monitor {
class WatcherManager;
}

namespace kestrune::services::projects {

// The judgement members of a change; an unset member keeps its stored value.
struct ZerkSettingsChange {
    std::optional<double> alert_floor;
    std::optional<double> file_threshold;
    std::optional<bool> send_diffs;
    std::optional<bool> alert_on_deterministic;
    std::optional<bool> notify;
    std::optional<bool> send_prompts;
    std::optional<double> cost_ratio;
    std::optional<double> max_file_guard;
};

struct SettingsChange {
    std::optional<bool> report_hook_enabled;
    ZerkSettingsChange zerk;
    // Replaces the whole stored extra list when set.
    std::optional<std::vector<std::string>> extra_artifact_paths;
};

struct ProjectSettings {
    bool report_hook_enabled = false;
    std::optional<std::string> role_cache;  // none when the project is not shared
    monitor::EffectiveAgentArtifactPaths artifact_paths;
    std::optional<std::int64_t> purged;  // set by a change only
    bool policy_locked = false;
    db::queries::ZerkSettingsRow zerk;  // the fixed values while the policy is locked, stored `notify`
};

// What the operations need of the running program.
struct SettingsContext {
    std::shared_ptr<db::DbMutex> db;
    monitor::RegistryHandle registry;                          // may be null
    std::shared_ptr<monitor::WatcherManager> watchers;         // may be null
    bool policy_locked = false;
};

// True unless this build belongs to the beta cohort: the program then sets the judgement policy
// and only `notify` stays the developer's.
bool zerk_policy_locked();

// The fixed judgement values of a locked build, with `notify` as given.
db::queries::ZerkSettingsRow locked_zerk_settings(bool notify);

// "<member> must be between <low> and <high>" (bounds with one decimal) for the first member out
// of its inclusive range; none when all are in range. Flags are not checked.
std::optional<std::string> zerk_range_violation(const ZerkSettingsChange& change);

// "<member> is fixed on this build: Kestrune sets Zerk's alert policy" for the first member a
// locked build keeps; `notify` is never fixed.
std::optional<std::string> zerk_locked_violation(const ZerkSettingsChange& change);

// The normalised list, or Invalid "agent_artifact_paths.extra[<i>]: <why>" naming the first bad
// entry, else "agent_artifact_paths.extra: <why>" for the whole list (e.g. too many entries).
Result<std::vector<std::string>> validate_extra_artifact_paths(std::span<const std::string> paths);

// NotFound "project not found: <id>"; Other "poisoned lock: …" for a poisoned lock.
Result<ProjectSettings> get_project_settings(const SettingsContext& context, const std::string& project_id);

// The report-hook switch alone, under the lock labelled `holder` (static text): what agents may read.
Result<bool> read_report_hook(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                              const char* holder);

// Invalid with the messages above for a refused change; `purged` is the number of pending change
// rows deleted because the extra list changed (0 otherwise).
Result<ProjectSettings> set_project_settings(const SettingsContext& context, const std::string& project_id,
                                             const SettingsChange& change);

}  // namespace kestrune::services::projects
