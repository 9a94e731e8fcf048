// How many hook calls of each agent session the intake refused at its rate limit, so that the
// record says where it has a hole: the session in the activity view and the ticket's receipt read
// it. One row per (project, session); a call without a session id counts under the empty session.
// Rows go with their project. Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_hook_call_drop_table(db::Connection& conn);

}  // namespace kestrune::db::schema
