/*
 * Routes one live-phase frame by the type it holds, testing the kinds one after another and
 * returning at the first match. Operations and snapshot requests are handed on and the result
 * comes straight back; a capability is stored, then announced; presence is only announced. A frame
 * that fits none of these is logged and answered with success, so it does not end the phase. Both
 * announcements go through the session's emitter, which may be absent.
 */
#include "sync/engine/intake_dispatch.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/sync_state.hpp"
#include "logging/log.hpp"
#include "sync/engine/capability.hpp"
#include "sync/engine/intake_live.hpp"
#include "sync/engine/snapshot_live.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kLiveTarget = "kestrune_lib::services::sync::engine::live";
constexpr std::string_view kIncomingTarget = "kestrune_lib::services::sync::engine::live::incoming";

const EventEmitter* emitter_of(LiveContext& live) { return live.session.environment.emitter.get(); }

Result<void> take_capability(LiveContext& live, const wire::Capability& frame) {
    const std::string_view role = wire::sync_capability_name(frame.value);
    // Written before the event goes out, so a listener that reads the stored role on hearing it
    // finds the new one; a failed write announces nothing.
    if (auto written = db::queries::write_role_cache(live.db(), live.project_id(), role); !written) return written;
    if (const auto* emitter = emitter_of(live)) {
        (*emitter)(kSyncCapabilityChanged, event_payload({{"capability", role}, {"project_id", live.project_id()}}));
    }
    return {};
}

void announce_presence(LiveContext& live, const wire::Presence& frame) {
    // Presence is stored nowhere here, so without an emitter the frame has no effect.
    if (const auto* emitter = emitter_of(live)) {
        (*emitter)(kSyncPresence, nlohmann::json{{"project_id", live.project_id()}, {"users", frame.users}}.dump());
    }
}

// Decides only between the warning and the debug line, as the caller answers success either way.
bool belongs_to_connect_phase(const wire::ServerMsg& message) {
    return std::holds_alternative<wire::Backfill>(message) || std::holds_alternative<wire::Ready>(message) ||
           std::holds_alternative<wire::EpochReset>(message) || std::holds_alternative<wire::BackfillSnapshot>(message);
}

}  // namespace

Result<void> dispatch_live_frame(LiveContext& live, const wire::ServerMsg& message) {
    if (const auto* op = std::get_if<wire::Op>(&message)) return take_in_remote_op(live, op->op);
    if (const auto* capability = std::get_if<wire::Capability>(&message)) return take_capability(live, *capability);
    if (const auto* presence = std::get_if<wire::Presence>(&message)) {
        announce_presence(live, *presence);
        return {};
    }
    if (const auto* request = std::get_if<wire::SnapshotRequest>(&message)) {
        return answer_live_snapshot_request(live, request->upto_seq);
    }
    if (belongs_to_connect_phase(message)) {
        logging::warn(kIncomingTarget, "sync engine: unexpected CONNECT-phase frame during live phase, ignoring",
                      {{"kind", wire::server_msg_kind(message)}});
        return {};
    }
    // Acknowledgements and rejects: the push steps take them.
    logging::debug(kLiveTarget, "sync live: frame not taken in",
                   {{"project_id", live.project_id()}, {"kind", wire::server_msg_kind(message)}});
    return {};
}

}  // namespace kestrune::sync::engine
