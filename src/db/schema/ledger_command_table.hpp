// The redacted text of an agent's shell command, kept beside the command's write-ledger row so that
// the activity view can say what ran, not only where. Rows go with their ledger row (its 90-day
// pruning, its project's deletion). Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_ledger_command_table(db::Connection& conn);

}  // namespace kestrune::db::schema
