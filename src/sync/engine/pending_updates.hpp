// This device's unsent updates laid over a remote change of the same row: after a received
// update, the row shows again the unsent local values of the fields the remote patch changed,
// later unsent updates over earlier ones and stamped by the newest, so it reads as the room will
// once they are pushed. The outbox is left as it is and nothing new is sent. What is laid over (and
// what an acknowledged update yields) is read and written in one write transaction of the engine's
// connection, so a page edit committed meanwhile lands before or after it, never between.
//
// An unsent update whose stored payload cannot be read would block every later intake of its row,
// so it is taken out of the outbox (dead-lettered) with an integrity conflict "UNREADABLE" naming
// the reader's error; the change then never reaches the other members, and the conflict says so.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sync/apply.hpp"
#include "sync/engine/status.hpp"

namespace kestrune::sync::engine {

inline constexpr std::string_view kUnreadableField = "UNREADABLE";

// The readable unsent updates of one row in counter order; unreadable ones are quarantined.
Result<std::vector<LocalOp>> load_pending_updates(db::Connection& connection, std::string_view entity,
                                                  std::string_view entity_id, const EventEmitter* emitter = nullptr);

// The number of members laid over.
Result<std::size_t> settle_pending_updates(const ApplyContext& context, const LocalOp& remote,
                                           const EventEmitter* emitter = nullptr);

// Once the room numbers one of this device's updates (an acknowledgement, or a redelivery that
// repairs a lost one): the room's updates of the same row sequenced after it, which arrived while
// it waited and were laid under it, win its fields back, as every other member holds them.
// Fields an update still unsent here changes stay as they are (it comes later in the room).
// The number of fields written back.
Result<std::size_t> yield_to_later_updates(db::Connection& connection, std::string_view op_id, std::int64_t seq);

}  // namespace kestrune::sync::engine
