// The paths an agent's shell command deletes, kept beside the command's write-ledger row: a
// deletion the watcher stores after the call's report finds the call through them. Rows go with
// their ledger row (its 90-day pruning, its project's deletion). Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_ledger_deletion_table(db::Connection& conn);

}  // namespace kestrune::db::schema
