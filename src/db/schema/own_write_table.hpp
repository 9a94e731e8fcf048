// The program's own writes inside projects (the agent files, their .gitignore entries), one row per
// file under its absolute path, with what the write left there: a catch-up after a restart, or an
// activation of a project nobody watched when the write happened, finds them here once the
// in-memory notes are gone. Kept for the newest writes only. Idempotent.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_own_write_table(db::Connection& conn);

}  // namespace kestrune::db::schema
