// A project's judgement settings as every consumer applies them, and the start-up reset of
// projects whose stored values stray from the fixed ones.
//
// The eight settings are columns of `project` (read and written by db/queries/project_settings;
// the settings route patches them). While the build's policy lock holds
// (`projects::zerk_policy_locked`, free only for the beta cohort) seven of them are pinned to the
// fixed values; `notify` always stays the developer's choice. Consumers read
// `effective_zerk_settings`, never the stored row. Nothing is cached: the database is the only
// copy. The caller holds the main connection under the labelled lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/project_settings.hpp"
#include "services/judgement/policy_input.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::judgement {

using ZerkSettings = db::queries::ZerkSettingsRow;

// The fixed values (the column defaults) with `notify` as given.
ZerkSettings fixed_zerk_settings(bool notify);

// The stored settings, or under the lock the fixed values with the stored `notify`.
// NotFound "project not found: <id>".
Result<ZerkSettings> effective_zerk_settings(db::Connection& connection, std::string_view project_id);

// The policy input of a project's stored settings: 2.0 and false while `locked`.
PolicyInput policy_input_of(const ZerkSettings& stored, bool locked);
// The same read from the project's row under this build's lock. NotFound "project not found: <id>".
Result<PolicyInput> project_policy_input(db::Connection& connection, std::string_view project_id);

// Resets every project whose pinned settings differ from the fixed values (notify kept); the number
// reset, 0 without a write. Looks not at the lock: the caller does.
Result<std::uint64_t> count_tuned_zerk_projects(db::Connection& connection);

// The main database's step after its start-up health check: under the lock, runs
// `count_tuned_zerk_projects` and logs the number reset ("zerk policy settings reset to the fixed
// values") or the failure ("zerk policy settings reset skipped"); does nothing on a build without
// the lock. Never fails the open.
void reset_tuned_zerk_settings(db::Connection& connection, std::string_view database_label);

}  // namespace kestrune::services::judgement
