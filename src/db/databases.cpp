#include "db/databases.hpp"

#include "db/open.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/registry_schema.hpp"
#include "db/schema/version_schema.hpp"

namespace kestrune::db {

namespace {
constexpr std::string_view kMainLabel = "kestrune.db";
// Every page a commit changes is written whole to the log, and again by the checkpoint that copies
// it back. A hook call's rows change one page in each of some ten indexes spread over the
// projects, sessions and paths, and little of each: at SQLite's 4 KiB a call wrote 70-85 KB, at
// 1 KiB about a third of it, for the same rows and the same number of syncs.
constexpr int kMainPageBytes = 1024;
}  // namespace

Result<Connection> open_main_db(const std::filesystem::path& path) { return open_main_db(path, {}); }

namespace {
Result<Connection> open_main(const std::filesystem::path& path,
                             const std::function<void(Connection&, std::string_view)>& after_open, bool resize_pages) {
    DatabaseSpec spec{kMainLabel, schema::kMainDbSchemaVersion, schema::migrate_main_db, {}, kMainPageBytes, resize_pages};
    if (after_open) spec.after_open = [&after_open](Connection& connection) { after_open(connection, kMainLabel); };
    return open_database(path, spec);
}
}  // namespace

Result<Connection> open_main_db(const std::filesystem::path& path,
                                const std::function<void(Connection&, std::string_view)>& after_open) {
    return open_main(path, after_open, false);
}

Result<Connection> open_main_db_at_start(const std::filesystem::path& path,
                                         const std::function<void(Connection&, std::string_view)>& after_open) {
    return open_main(path, after_open, true);
}

Result<Connection> open_version_db(const std::filesystem::path& path) {
    static const DatabaseSpec spec{"version.db", schema::kVersionDbSchemaVersion, schema::migrate_version_db, {}};
    return open_database(path, spec);
}

Result<Connection> open_registry_db(const std::filesystem::path& path) {
    static const DatabaseSpec spec{"registry.db", schema::kRegistryDbSchemaVersion, schema::init_registry_schema, {}};
    return open_database(path, spec);
}

}  // namespace kestrune::db
