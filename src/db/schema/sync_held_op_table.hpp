// Where the sync engine keeps the operations of the room that it could not take in yet but may
// later: `sync_held_op`, one row per (room, operation). Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_sync_held_op_table(db::Connection& conn);

}  // namespace kestrune::db::schema
