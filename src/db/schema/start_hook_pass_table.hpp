// The last hook call of the start's queue whose rows are stored (`start_hook_pass`, one row): it is
// written in the transaction of those rows, so that whatever the queue's file says after a kill, the
// next start knows which of its calls the database already holds. Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_start_hook_pass_table(db::Connection& conn);

}  // namespace kestrune::db::schema
