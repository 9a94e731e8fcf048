// The snapshot steps as the session's phases call them: the live phase's answer to a room request
// and its re-answer after a whole-frame key retirement (remembered in the phase's `LiveContext`),
// and the CONNECT phase's rebuild from the snapshot the room points to, which takes over the
// snapshot's project id when the rebuild was bound to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/app_error.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/engine/snapshot_floor.hpp"

namespace kestrune::sync::engine {

// The room's request for a snapshot at `upto_seq`: answered at once when this member has taken
// every operation up to it and none above it, with nothing waiting above a gap and nothing held,
// else remembered and answered by `answer_deferred_snapshot_request` once it has (a later request
// replaces it). A snapshot sealed behind would stand for operations its sealer never took, and
// every member served it would lose them; one sealed past the number would have them take the
// operations above it twice. A member past the number does not answer (nor answer again); the
// room asks again.
Result<void> answer_live_snapshot_request(LiveContext& live, std::int64_t upto_seq);
// After each handled frame: the remembered request, when this member has now reached it.
Result<void> answer_deferred_snapshot_request(LiveContext& live);

// After each handled frame; `refresh_keys` refetches the key ring (best effort).
Result<void> reanswer_live_snapshot_if_requested(LiveContext& live, const std::function<void()>& refresh_keys);

// `take_room_snapshot` for the session, then the project-id adoption a rebuild under the
// snapshot's own id calls for.
Result<SnapshotFloorStep> take_session_snapshot(SessionContext& session, seal::CryptoContext& keys,
                                                const std::string& bearer, const std::string& org_id,
                                                std::int64_t floor, std::uint32_t& retries);

}  // namespace kestrune::sync::engine
