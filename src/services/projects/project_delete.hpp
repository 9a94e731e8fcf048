// Deleting a project's row and what hangs off it inside the databases and the data folder.
//
// `delete_project_row_and_log`, under one hold of the main lock (label `holder`): the row (its
// dependent rows go with it by the schema's cascades), the session digests of the projects that
// link to it, its search entry, then the version history's "delete" event, taken with the version
// lock after the main lock. Once the row is gone nothing turns the deletion into a failure: a
// version event that cannot be written is logged and the caller goes on to stop the watchers,
// rewrite the manifest and remove the export folders (`remove_project_export_folders`).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "sync/engine/status.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {
class EngineRegistry;
}

namespace kestrune::services::projects {

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;

// Before a shared project's row goes, it leaves its organisation room on this computer: its engine
// stops, its sync bookkeeping goes (sync/unlink.hpp), then the page hears "unshared". The check
// holds the main lock (label `holder`) and releases it before the unlink. A failed check or
// unlink is returned and the deletion must not go on. Nothing happens for a project not shared.
// `registry` and `emitter` may be null.
Result<void> unlink_if_synced(db::DbMutex& db, sync::EngineRegistry* registry, const sync::engine::EventEmitter* emitter,
                              const char* holder, const std::string& project_id);

// NotFound "project not found: <id>" (nothing happens then). `version_db` may be null.
Result<void> delete_project_row_and_log(db::DbMutex& db, VersionDb* version_db, const std::filesystem::path& data_dir,
                                        const char* holder, const std::string& project_id, sync::WriteActor actor);

// Removes "<data dir>/exports/<id>" and "<data dir>/exports-md/<id>" with their contents; a
// missing folder is no error. Refused for an id other than letters, digits, '_' and '-', a data
// folder that is not absolute, or a target that is not a plain folder (a link is never followed).
// Both removals are tried; the first failure is returned. The project's own ".kestrune" folder
// is never touched.
Result<void> remove_project_export_folders(const std::filesystem::path& data_dir, const std::string& project_id);

}  // namespace kestrune::services::projects
