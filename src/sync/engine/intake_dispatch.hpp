// What the live phase does with each frame the room sends: operations go to the intake, a
// capability is written and announced every time it comes (the comparison with the stored role
// belongs to the connect), presence is announced as "sync-presence" {"project_id","users"}, and
// frames of the CONNECT phase are passed over with a warning (an "epoch_reset" here resets
// nothing). Acknowledgements, rejects and snapshot requests are handed to the push and snapshot
// steps that own them.
#pragma once

#include "core/app_error.hpp"
#include "sync/engine/live_context.hpp"
#include "sync/wire/server_msg.hpp"

namespace kestrune::sync::engine {

inline constexpr std::string_view kSyncPresence = "sync-presence";

// A failure ends the live phase.
Result<void> dispatch_live_frame(LiveContext& live, const wire::ServerMsg& message);

}  // namespace kestrune::sync::engine
