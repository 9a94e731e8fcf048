// Guards of the engine's picture of the room's sequence: every operation from the room must carry
// a positive seq (else the session ends before anything of it is read), and a room reset to a new
// epoch drops everything local that refers to the old sequence, in one transaction, then tells
// the window "sync-room-reset" {"project_id"} when an emitter is given.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"
#include "sync/engine/status.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

inline constexpr std::string_view kSyncRoomReset = "sync-room-reset";

Result<void> reset_local_sync_state(db::Connection& connection, const EventEmitter* emitter,
                                    std::string_view project_id, std::int64_t epoch);

Result<void> check_remote_op_seq(const wire::WireOp& op, std::string_view room_id, std::string_view project_id);

}  // namespace kestrune::sync::engine
