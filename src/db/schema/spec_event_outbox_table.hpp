// Where a write's version-history events wait for the version database: `spec_event_outbox`, in
// the main database, so that they commit with the write itself and a stop between the two
// databases' commits loses none. Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_spec_event_outbox_table(db::Connection& conn);

}  // namespace kestrune::db::schema
