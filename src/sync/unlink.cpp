#include "sync/unlink.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/sync_state.hpp"
#include "sync/engine_registry.hpp"

namespace kestrune::sync {

namespace {

// The registry's mutex is held only to take the entry out; the join happens after it is released.
void stop_registered_engine(EngineRegistry* registry, const std::string& project_id) {
    if (!registry) return;
    if (auto handle = registry->take_engine(project_id)) stop_and_join(std::move(handle));
}

}  // namespace

Result<bool> is_project_synced(db::Connection& connection, std::string_view project_id) {
    auto synced = db::queries::sync_state_exists(connection, project_id);
    if (!synced) return fail(AppError::internal(synced.error().payload_text()));
    return *synced;
}

Result<std::int64_t> unlink_local(db::DbMutex& db, EngineRegistry* registry, const std::string& project_id) {
    stop_registered_engine(registry, project_id);
    std::int64_t kept = 0;
    {
        auto held = db::lock_db(db, kUnlinkLocalLabel);
        if (!held) return fail(std::move(held.error()));
        auto unlinked = db::queries::unlink_sync_rows(**held, project_id);
        if (!unlinked) return fail(AppError::internal(unlinked.error().to_string()));
        kept = *unlinked;
    }
    // An activation or reconnect may have started an engine while the first one stopped and the
    // rows went; it would run for a project that is no longer shared.
    stop_registered_engine(registry, project_id);
    return kept;
}

void emit_unshared_status(const engine::EventEmitter* emitter, std::string_view project_id) {
    engine::emit_sync_status(emitter, project_id, kUnsharedStatus);
}

}  // namespace kestrune::sync
