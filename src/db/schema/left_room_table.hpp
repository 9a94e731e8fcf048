// The rooms this installation's projects left with their copy kept (`sync_left_room`): the room's
// cloud id by local project id, written when a project's sync state is unlinked. A join that
// does not name the project's own id still finds a kept copy of that room by it. Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_left_room_table(db::Connection& conn);

}  // namespace kestrune::db::schema
