// Shared by the sync benchmarks: a migrated main database and version-history database in a
// temporary folder, with the databases' synchronous setting chosen, and a project "P" with its
// phases and tasks. Aborts on any failure: a benchmark without its data measures nothing.
#pragma once

#include <cstdlib>
#include <string>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/version_schema.hpp"

namespace kestrune::bench {

inline std::string phase_id(int phase) { return "ph" + std::to_string(phase); }
inline std::string task_id(int phase, int task) { return "t" + std::to_string(phase) + "_" + std::to_string(task); }

struct SyncBenchDatabases {
    testing::TempFolder dir;
    db::Connection main;
    db::Connection version;
};

inline db::Connection open_migrated(const std::filesystem::path& file, bool version_history) {
    auto conn = db::Connection::open(file);
    if (!conn) std::abort();
    auto migrated = version_history ? db::schema::migrate_version_db(*conn) : db::schema::migrate_main_db(*conn);
    if (!migrated) std::abort();
    return std::move(*conn);
}

// `synchronous`: "FULL" (the program's) or "NORMAL". The project (P unless named) gets `phases`
// phases of `tasks_per_phase` pending tasks each, ids from `phase_id` and `task_id`.
inline SyncBenchDatabases open_sync_bench_databases(const std::string& synchronous, int phases, int tasks_per_phase,
                                                    const std::string& project_id = "P") {
    testing::TempFolder dir("bench-sync");
    auto main = open_migrated(dir / "kestrune.db", false);
    auto version = open_migrated(dir / "kestrune.version.db", true);
    std::string sql = "BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('" + project_id + "', 'Bench', 'g');";
    for (int p = 0; p < phases; ++p) {
        sql += "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('" + phase_id(p) + "', '" + project_id + "', 'phase', " +
               std::to_string(p) + ");";
        for (int t = 0; t < tasks_per_phase; ++t) {
            sql += "INSERT INTO task (id, phase_id, name, status, task_order) VALUES ('" + task_id(p, t) + "', '" +
                   phase_id(p) + "', 'task', 'pending', " + std::to_string(t) + ");";
        }
    }
    sql += "COMMIT; PRAGMA synchronous = " + synchronous + ";";
    if (!main.execute_batch(sql) || !version.execute_batch("PRAGMA synchronous = " + synchronous + ";")) std::abort();
    return SyncBenchDatabases{std::move(dir), std::move(main), std::move(version)};
}

}  // namespace kestrune::bench
