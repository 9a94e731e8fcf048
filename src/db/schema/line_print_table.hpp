// The line prints of contents the watcher read (`blob_line_print`), one row per blob id: what a
// receipt compares to tell whether another actor's added lines are still in a file, once the
// contents themselves are gone. Kept for the newest contents only. Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_line_print_table(db::Connection& conn);

}  // namespace kestrune::db::schema
