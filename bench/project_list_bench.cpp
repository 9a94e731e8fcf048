// The project list with folder reach: 500 projects, a third with a folder that lists, a third
// whose folder is gone (unreachable) and a third without any folder (orphan), one page of 500.
//   BM_ProjectListPage   one whole page, lock holds and folder checks included; counters give
//                        the p50 and p95 latency over the run's iterations
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/projects/project_list.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;

// `dir` is declared before `db`, so the database closes before the folder holding its file is
// destroyed. `projects` is the row count that the benchmark checks each page against.
struct ListFixture {
    kestrune::testing::TempFolder dir{"bench-project-list"};
    std::shared_ptr<DbMutex> db;
    std::int64_t projects = 0;
};

// The static is filled on the first call, which comes before the timed loop; later calls return
// the same database and folders.
ListFixture& fixture() {
    static ListFixture made = [] {
        ListFixture f;
        // Must not exceed the page limit of 500 that the benchmark asks for, or the page would
        // come back short and count as failed.
        f.projects = kestrune::bench::sized<std::int64_t>(500, 30);
        auto conn = Connection::open(f.dir.path() / "kestrune.db");
        if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
        std::string sql = "BEGIN;";
        for (std::int64_t i = 0; i < f.projects; ++i) {
            // Each project is created one second after the one before, so no two share a time:
            // p499 is at 00:08:19.
            sql += fmt::format(
                "INSERT INTO project (id, name, goal_statement, created_at) VALUES ('p{0}', 'Project {0}', 'g', "
                "strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+{0} seconds'));",
                i);
            const auto folder = f.dir.path() / fmt::format("folder-{}", i);
            // Remainder 0 gets a folder and a connection row, remainder 1 a row whose folder is
            // never created, remainder 2 neither. Of 500 projects that makes 167, 167 and 166.
            if (i % 3 == 0) std::filesystem::create_directories(folder);
            if (i % 3 != 2) {
                sql += fmt::format("INSERT INTO repo_connection (project_id, path) VALUES ('p{}', '{}');", i,
                                   folder.string());
            }
        }
        sql += "COMMIT;";
        if (auto filled = conn->execute_batch(sql); !filled) {
            fmt::print(stderr, "fill: {}\n", filled.error().to_string());
            std::abort();
        }
        f.db = std::make_shared<DbMutex>(std::move(*conn));
        return f;
    }();
    return made;
}

// Takes the samples by value because it sorts them. The rank is rounded to the nearest index: 200
// samples at 0.95 give 189.05 + 0.5, cut to index 189. No samples give 0.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

void BM_ProjectListPage(benchmark::State& state) {
    auto& f = fixture();
    std::vector<double> samples_ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = kestrune::services::projects::list_projects(*f.db, nullptr, nullptr, "bench::list_projects", 500,
                                                                std::nullopt, std::nullopt);
        // The clock stops before the check and the push_back, so neither is in the percentiles.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        // A page of any other size is an error, so a partial list cannot pass as a fast one.
        if (!page || static_cast<std::int64_t>(page->data.size()) != f.projects) state.SkipWithError("list failed");
        samples_ms.push_back(took.count());
        benchmark::DoNotOptimize(page);
    }
    state.counters["projects"] = static_cast<double>(f.projects);
    state.counters["p50_ms"] = percentile(samples_ms, 0.50);
    state.counters["p95_ms"] = percentile(samples_ms, 0.95);
}
// Fixed so that the percentiles rest on a known number of samples.
BENCHMARK(BM_ProjectListPage)->Iterations(kestrune::bench::iterations(200))->Unit(benchmark::kMillisecond);

}  // namespace
