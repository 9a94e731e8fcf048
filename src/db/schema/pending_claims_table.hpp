// Where an agent's checked claims wait for the receipt build that uses them, and the index the
// spec-authorship read of a ticket's operations walks. Both idempotent; run on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// `pending_receipt_claims`: one row per report filed with claims, written before its receipt build
// starts and deleted only once a stored receipt used them (or newer claims of the same ticket), so a
// failed build loses nothing. Local to this device: the claims travel inside the receipt.
Result<void> create_pending_claims_table(db::Connection& conn);

// sync_op(entity, entity_id, created_at): a ticket's create and update operations, newest first.
Result<void> create_sync_op_entity_time_index(db::Connection& conn);

}  // namespace kestrune::db::schema
