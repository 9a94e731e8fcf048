// The indexes behind gathering a ticket's receipt inputs under the main database lock: a ticket's
// change events newest first, change events by slashed path (new and former), the form the receipt
// reads compare against the touched paths, and commit rows by time. Without them each read scans every change of
// the project. Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_receipt_input_indexes(db::Connection& conn);

}  // namespace kestrune::db::schema
