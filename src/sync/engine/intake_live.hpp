// The live phase's intake of one "op" frame. A live operation is opened with the session's keys;
// only a device or key version this session does not know yet leads to a refresh (when an
// organisation id and a bearer are at hand), so a first bad signature is recorded without one.
// Every operation that passes the sequence guard moves the watermark, applied or recorded as a
// conflict; one taken in is announced as "sync-applied" {"entities":[entity],"project_id"}.
#pragma once

#include "core/app_error.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/wire/wire_records.hpp"

namespace kestrune::sync::engine {

inline constexpr std::string_view kSyncApplied = "sync-applied";

Result<void> take_in_remote_op(LiveContext& live, const wire::WireOp& op);

// At the live phase's start: the session fetched the roster and key ring anew and "ready" stored
// `last_seq`, so what was held for them may follow now; notes whether anything still waits.
Result<void> retry_held_at_phase_start(LiveContext& live);

}  // namespace kestrune::sync::engine
