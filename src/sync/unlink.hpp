// Ending a project's link to its organisation room on this computer only.
//
// The room, the cloud project and the other members are not touched. The engine stops first and
// its thread is joined; then, in one transaction, acknowledged operations become local history
// (seq -1), the chain heads, the conflicts and the `sync_state` row go, and the operations never
// sent stay in the outbox table (seq NULL) and are counted. The project's own records stay.
//
// Callers outside the sync layer pass what the application state holds: the main database, the
// engine registry (null when none runs) and the sync event emitter, copied out of its slot and
// released before `emit_unshared_status` is called.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/engine/status.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::sync {

class EngineRegistry;

inline constexpr char kUnlinkLocalLabel[] = "sync_unshare::unlink_local";
inline constexpr std::string_view kUnsharedStatus = "unshared";

// True when the project has a `sync_state` row. The caller holds the main lock. A failure is
// Internal with the database's own text, without the "database error: " prefix.
Result<bool> is_project_synced(db::Connection& connection, std::string_view project_id);

// Call with no database lock held: it waits for the project's engine thread to end before it
// takes the lock "sync_unshare::unlink_local" around the transaction, and after the commit it
// stops an engine registered for the project meanwhile. Runs the transaction whether or not the
// project is shared. Answers how many of the project's operations were never sent. Errors: the
// poisoned-lock text, or Internal "database error: …" when the transaction failed (nothing of it
// stays). An engine it stopped is never restarted.
Result<std::int64_t> unlink_local(db::DbMutex& db, EngineRegistry* registry, const std::string& project_id);

// "sync-status-changed" {"project_id","status":"unshared"}; nothing without an emitter. Send it
// only after `unlink_local` succeeded.
void emit_unshared_status(const engine::EventEmitter* emitter, std::string_view project_id);

}  // namespace kestrune::sync
