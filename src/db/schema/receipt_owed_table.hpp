// Where a ticket's owed receipt build is remembered across a stop: `receipt_owed`, one row per
// ticket that this device moved to review or done and whose receipt is not built yet. Idempotent;
// runs on every open. Tickets moved before this table existed get no row.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_receipt_owed_table(db::Connection& conn);

}  // namespace kestrune::db::schema
