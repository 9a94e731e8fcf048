// The migration runner on an up-to-date main database holding 100,000 file mappings and
// 1,000,000 change events: what every start pays when there is nothing to migrate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;

std::filesystem::path prepared_file() {
    // Removed, with the large file inside, when the program ends.
    static const kestrune::testing::TempFolder dir("bench");
    // The lambda runs on the first call only, and later calls return the stored path. Its
    // connection closes when it returns, so the benchmark opens the finished file through a
    // connection of its own.
    static const std::filesystem::path file = [] {
        auto path = dir / "kestrune.db";
        auto conn = Connection::open(path);
        if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
        // The project and node rows go in first because the mappings and events name them by id.
        // Each recursive query counts k from 1 up to the number put into its braces. With
        // 1,000,000 events, i % 5000 spreads them over 5,000 paths, 200 events each. One
        // transaction holds it all, which avoids a commit per statement.
        auto filled = conn->execute_batch(fmt::format(R"sql(
            BEGIN;
            INSERT INTO project (id, name, goal_statement) VALUES ('p', 'Bench', 'g');
            INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES ('n', 'p', 'n', 'spec', 'project', 'c');
            WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {})
            INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) SELECT 'p', 'src\dir' || i || '\file.rs', 'n' FROM k;
            WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {})
            INSERT INTO change_event (project_id, source, change_type, file_path) SELECT 'p', 'file_watch', 'file_modify', 'src/f' || (i % 5000) || '.rs' FROM k;
            COMMIT;
        )sql", kestrune::bench::sized(100'000, 100), kestrune::bench::sized(1'000'000, 1'000)));
        if (!filled) std::abort();
        return path;
    }();
    return file;
}

void BM_MigrateUpToDate(benchmark::State& state) {
    // Filling the file happens here, ahead of the loop, so its cost stays out of the measured
    // time.
    const auto path = prepared_file();
    auto conn = Connection::open(path);
    if (!conn) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // prepared_file has already migrated this database, so each pass goes through the runner
        // with the schema in place.
        auto done = kestrune::db::schema::migrate_main_db(*conn);
        if (!done) state.SkipWithError("migration failed");
    }
}
BENCHMARK(BM_MigrateUpToDate)->Unit(benchmark::kMillisecond)->Iterations(kestrune::bench::iterations(5));

}  // namespace
