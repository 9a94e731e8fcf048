// Schema of the version-history database "kestrune.version.db" and its runner.
//
// Three tables (spec_snapshot, spec_event, spec_event_stamp_cursor) and five indexes; the file has
// no link to the main database. `migrate_version_db` runs in full on every open: each step is
// idempotent, an older event table whose entity_type CHECK lacks 'task_comment' is rebuilt once,
// and `user_version` = 5 is written only after every other step succeeded. The first failing
// statement ends the run; what ran before it stays. Errors: `AppError` Database for SQL failures,
// `AppError` Other "spec_event entity_type migration left dangling foreign keys" when the rebuild
// would leave an event pointing at a missing snapshot (the rebuild is rolled back).
#pragma once

#include <cstdint>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

inline constexpr std::int64_t kVersionDbSchemaVersion = 5;

Result<void> migrate_version_db(Connection& conn);

// Adds spec_event.project_id when missing.
Result<void> add_spec_event_project_id_column(Connection& conn);

}  // namespace kestrune::db::schema
