/*
 * Resets a project's stored room position and vets the seq of remote operations. The two functions
 * share no state, and each logs under its own target. Neither ends a session itself: failure is
 * returned as a Result, and the caller must stop on it.
 */
#include "sync/engine/epoch_reset.hpp"

#include <fmt/format.h>

#include "db/queries/sync_intake.hpp"
#include "logging/log.hpp"

namespace kestrune::sync::engine {

namespace {
constexpr std::string_view kResetTarget = "kestrune_lib::services::sync::engine::epoch_reset";
constexpr std::string_view kGuardTarget = "kestrune_lib::services::sync::engine::op_seq_guard";
}  // namespace

Result<void> reset_local_sync_state(db::Connection& connection, const EventEmitter* emitter,
                                    std::string_view project_id, std::int64_t epoch) {
    // The database goes first: on failure nothing is logged or emitted, so the window never hears
    // of a reset that did not happen.
    if (auto reset = db::queries::reset_room_position(connection, project_id); !reset) return reset;
    // The epoch is used only for this log entry; it is not stored here.
    logging::info(kResetTarget, "sync engine: room was reset, local sync state reset to match",
                  {{"project_id", std::string(project_id)}, {"epoch", std::to_string(epoch)}});
    if (emitter) (*emitter)(kSyncRoomReset, event_payload({{"project_id", project_id}}));
    return {};
}

Result<void> check_remote_op_seq(const wire::WireOp& op, std::string_view room_id, std::string_view project_id) {
    // A seq of 1 passes; 0 or -3 falls to the next branch, and an absent seq to the last one.
    if (op.seq && *op.seq > 0) return {};
    if (op.seq) {
        logging::error(kGuardTarget, "sync engine: protocol error, remote op carries a non-positive seq; ending the session",
                       {{"room", std::string(room_id)}, {"project_id", std::string(project_id)}, {"op_id", op.op_id},
                        {"seq", std::to_string(*op.seq)}});
        return fail(AppError::other(fmt::format(
            "sync engine: protocol error: remote op {} from room {} carries seq {} (must be positive)", op.op_id, room_id, *op.seq)));
    }
    // Reached only without a seq, so there is no value to log or to put in the error.
    logging::error(kGuardTarget, "sync engine: protocol error, remote op carries no seq; ending the session",
                   {{"room", std::string(room_id)}, {"project_id", std::string(project_id)}, {"op_id", op.op_id}});
    return fail(AppError::other(
        fmt::format("sync engine: protocol error: remote op {} from room {} carries no seq (must be positive)", op.op_id, room_id)));
}

}  // namespace kestrune::sync::engine
