// The openers of the program's three SQLite databases.
//
// Each runs the shared open sequence of db/open.hpp (pre-migration backup, open, busy timeout,
// schema runner, start-up health check) with its own label, schema version and runner. The caller
// builds the path; the returned connection belongs to the caller. Openers keep no state, take no
// lock and may be called from any thread (the sync engine opens its own connections this way).
#pragma once

#include <filesystem>
#include <functional>

#include "core/app_error.hpp"
#include "db/connection.hpp"

namespace kestrune::db {

// "kestrune.db" (label "kestrune.db", schema version 42, `migrate_main_db`).
Result<Connection> open_main_db(const std::filesystem::path& path);
// The same with a step after a passed health check, given the connection and the label (the
// program's start passes the judgement-settings reset); it logs its own outcome and cannot fail
// the open.
Result<Connection> open_main_db(const std::filesystem::path& path,
                                const std::function<void(Connection&, std::string_view)>& after_open);
// The program's first open of its main database at start, before any other connection of the
// process holds the file: the same, and a file made with other pages than new files get is first
// copied into them (page_resize.hpp). No other open may do that: it replaces the file in place.
Result<Connection> open_main_db_at_start(const std::filesystem::path& path,
                                         const std::function<void(Connection&, std::string_view)>& after_open);
// "kestrune.version.db" (label "version.db", schema version 5, `migrate_version_db`).
Result<Connection> open_version_db(const std::filesystem::path& path);
// "registry.db" in the per-user folder (label "registry.db", schema version 4, `init_registry_schema`).
Result<Connection> open_registry_db(const std::filesystem::path& path);

}  // namespace kestrune::db
