// The start-up sweep: every project with a `sync_state` row gets its engine back when the program
// starts, without waiting for the user to open it; and `resolve_engine_config`, with which the
// sweep and project activation build an engine's configuration.
//
// The sweep runs once, on the boot thread. Each hold of the main database is short (the list, then
// one per project for the orphan test, the unlink and the configuration) and no engine is started
// under it. A `sync_state` row left by a deleted project (keyed apart from its cloud id, no project
// row, operations still logged) is unlinked instead of started. Every problem is logged (target
// "kestrune_lib::services::sync::engine::startup_sweep") and the sweep goes on with the next
// project; nothing is retried.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/engine/engine.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {
class EngineRegistry;
}

namespace kestrune::sync::engine {

// The project's configuration (cloud id from `sync_state`, this installation's device id), none
// when the project is not shared, or the database's error.
Result<std::optional<EngineConfig>> resolve_engine_config(db::Connection& connection, std::string_view project_id,
                                                          std::string_view gateway_url);

// Starts one engine through the registry; the caller supplies the program's environment.
using EngineStarter = std::function<void(EngineConfig config)>;

// `gateway_url` none: no engine can reach a room, so none is started (orphans are still unlinked).
void startup_sweep(db::DbMutex& db, EngineRegistry& registry, const std::optional<std::string>& gateway_url,
                   const EngineStarter& start);

}  // namespace kestrune::sync::engine
