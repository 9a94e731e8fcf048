// A change of this device that the room refused for good never reaches the other members, so its
// author must not keep it as if it had: an update goes back to the value the room holds, the one
// its `base` recorded before it, field by field, and the row's stamp with it.
//
// A field goes back only while it still holds the refused value and no unsent update of this
// device changes it after (that one reaches the room, and wins there too); a field another
// member's change has overwritten since holds the room's value already. Creates, deletes and
// domain operations are kept as they are; their 'rejected' conflict says so.
//
// Inside the caller's transaction on the engine's connection, after the operation left the outbox.
#pragma once

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "db/queries/sync_outbox.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync::engine {

// The fields written back with their values (the room's), an empty object when none was.
Result<nlohmann::json> take_back_refused_update(db::Connection& connection, const db::queries::OutboxRow& refused,
                                                const nlohmann::json& payload);

}  // namespace kestrune::sync::engine
