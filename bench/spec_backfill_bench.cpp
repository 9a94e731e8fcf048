// The spec back-fill at start over 100 projects, each with a description, goal, tech stack,
// non-goals and three constraints, none back-filled yet; meanwhile a reader takes the main lock
// for a short node list read as an API request would.
//   BM_SpecBackfill   total_ms of the pass; api_p50_ms and api_p99_ms of the reads during it
// Aim: reads stay near a single project's hold (one transaction plus a 15 ms pause per project).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "logging/log.hpp"
#include "services/spec_nodes/spec_backfill.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;

// The recursive query counts v from 1 up to the given number, one project per value, so the ids
// run p0001, p0002 and so on. The seed row comes first, which means even a count of 0 would insert
// p0001. The start times lie one second apart, which gives the projects a definite order by
// creation.
std::string project_fill_sql(std::int64_t projects) {
    // Doubled braces are fmt escapes and reach SQLite as single ones; {0} is the one placeholder.
    // The constraints mix plain strings with an object.
    return fmt::format(R"sql(
    WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0})
    INSERT INTO project (id, name, description, goal_statement, tech_stack, non_goals, constraints, created_at)
        SELECT printf('p%04d', v), 'Project ' || v, 'A service for case ' || v, 'Ship release ' || v,
               '{{"backend":"rust","frontend":"react"}}', '["No mobile app"]',
               '["No unwrap in production Rust code", {{"constraint": "Use strict TypeScript"}}, "Rule ' || v || '"]',
               strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || v || ' seconds')
        FROM k;
)sql", projects);
}

// The run number goes into the file name, so an iteration starts from projects that no earlier
// pass has touched. A repeated number would name a database that is already filled.
std::shared_ptr<DbMutex> fresh_db(const kestrune::testing::TempFolder& dir, int run, std::int64_t projects) {
    auto conn = Connection::open(dir / fmt::format("kestrune-{}.db", run));
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    if (auto filled = conn->execute_batch(project_fill_sql(projects)); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    // The connection moves behind one mutex that the pass and the reader share, so the reader's
    // waits reflect how long the pass holds it.
    return std::make_shared<DbMutex>(std::move(*conn));
}

void BM_SpecBackfill(benchmark::State& state) {
    const auto projects = kestrune::bench::sized<std::int64_t>(100, 3);
    const kestrune::testing::TempFolder dir("bench-spec-backfill");
    std::vector<double> totals;
    std::vector<double> reads;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = fresh_db(dir, run++, projects);
        state.ResumeTiming();
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        // The thread holds references to this iteration's db and done, so it must be joined before
        // the loop body ends.
        std::thread pass([&] {
            kestrune::services::spec_nodes::spec_backfill(db, {});
            done = true;
        });
        while (!done) {
            // The clock starts before the lock is asked for, so a read's time includes its wait.
            // The inner scope then releases the lock before the sleep; held any longer, it would
            // stall the pass.
            const auto asked = std::chrono::steady_clock::now();
            {
                auto held = kestrune::db::db_lock_guard(*db, "bench::api_read");
                auto count = (*held.guard).query_value("SELECT count(*) FROM context_node WHERE project_id = 'p0001'");
                benchmark::DoNotOptimize(count);
            }
            reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pass.join();
        totals.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(reads.begin(), reads.end());
    state.counters["total_ms"] = totals.empty() ? 0.0 : *std::max_element(totals.begin(), totals.end());
    state.counters["api_p50_ms"] = reads.empty() ? 0.0 : reads[reads.size() / 2];
    // With 250 reads the index is 250 * 99 / 100 = 247 in the sorted list. A pass that ends before
    // the first check of done adds no reads, hence the empty case.
    state.counters["api_p99_ms"] = reads.empty() ? 0.0 : reads[std::min(reads.size() - 1, reads.size() * 99 / 100)];
}
BENCHMARK(BM_SpecBackfill)->Iterations(kestrune::bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
