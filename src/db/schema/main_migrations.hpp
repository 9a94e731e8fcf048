// The migration runner of the main database "kestrune.db".
//
// `migrate_main_db` does not read the stored schema version: it walks one fixed, ordered list of
// named steps over any file (new, older, or marked by a newer build), each step checking whether
// its own work is already done. The steps' commits are synced to disk once, when the run ends
// (see `run_migration_steps`). The first failing step ends the run with its error; the work of
// earlier steps stays committed (plain statements commit on their own), `user_version` keeps its
// old value and the delete triggers are not created, so the next open simply runs the list again.
// After every other step has succeeded the runner writes `user_version` = 42, unconditionally,
// even over a higher value, and then creates the full-text delete triggers. It logs nothing and
// takes no lock: it runs on the connection being opened, before that connection is shared.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

inline constexpr std::int64_t kMainDbSchemaVersion = 42;

// One step of a runner: its name (for tests and diagnostics) and its work.
struct MigrationStep {
    std::string_view name;
    Result<void> (*run)(Connection&);
};

// The main database's steps, in run order.
std::span<const MigrationStep> main_migration_steps();

// Runs `steps` in order, stopping at (and returning) the first error.
Result<void> run_migration_steps(Connection& conn, std::span<const MigrationStep> steps);

// Brings the main database to the current schema; see above.
Result<void> migrate_main_db(Connection& conn);

}  // namespace kestrune::db::schema
