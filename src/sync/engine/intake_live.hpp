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

}  // namespace kestrune::sync::engine
