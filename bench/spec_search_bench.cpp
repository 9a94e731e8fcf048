// The plan's full-text index over 50 projects holding 10,000 context nodes and 50,000 tasks in all
// (each project: 200 nodes, 10 phases of 100 tasks):
//   BM_SpecSearchProject/<query>   one project, active nodes only (the MCP route's search)
//   BM_SpecSearchAll/<query>       every project open to the reader (the internal route without a
//                                  project), here all but one, the filter bound as a list
//       p50_ms and p99_ms over the iterations; queries: 0 a common word, 1 two rare terms,
//       2 a term matching every task ("task")
//   BM_SpecFtsTokenizerUpgrade     the start-up step that recreates the table and rebuilds all 50
//                                  projects, timed per run
// Aim: search p99 under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/queries/spec_search.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/rebuilds.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;

// The ids are p00 to p49 at both sizes, since the smoke run shrinks the rows per project and not
// this count. The fixed id p07 and the list of open projects rely on it.
constexpr std::int64_t kProjects = 50;

// Rows come from cross joins with a temporary table of the numbers 0 to 100000, so neither size
// may exceed 100,001. Phases stay at ten per project. The w-numbers come from remainders, which
// spreads rare terms predictably: task 47 of phase 2 is named w613, from 47 * 13 + 2. Nodes whose
// number divides by ten are inactive, 20 of 200 at full size, and printf('%.400c', 'x') pads a
// node's text with 400 letters.
std::string search_fill_sql(std::int64_t nodes_per_project, std::int64_t tasks_per_phase) {
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 100000) SELECT v FROM k;
    INSERT INTO project (id, name, goal_statement, description)
        SELECT printf('p%02d', value), 'Project ' || value, 'ship the gateway', 'A service of many parts.'
        FROM seq WHERE value < {0};
    INSERT INTO phase (id, project_id, name, phase_order, description)
        SELECT printf('p%02d-ph%d', p.value, f.value), printf('p%02d', p.value), 'Phase ' || f.value, f.value,
               'Routing and caching work w' || (f.value * 7)
        FROM seq p, seq f WHERE p.value < {0} AND f.value < 10;
    INSERT INTO task (id, phase_id, name, spec, task_order)
        SELECT printf('%s-t%d', ph.id, s.value), ph.id, 'Task w' || ((s.value * 13 + ph.phase_order) % 1000),
               'Wire the handler w' || (s.value % 997) || ' to the gateway and cache tokens for w' ||
               ((s.value * 31) % 991) || ' requests; keep the retries bounded.', s.value
        FROM phase ph, seq s WHERE s.value < {2};
    INSERT INTO context_node (id, project_id, name, type, scope_level, content, active)
        SELECT printf('p%02d-n%d', p.value, n.value), printf('p%02d', p.value), 'Node w' || (n.value % 500),
               CASE n.value % 3 WHEN 0 THEN 'rule' WHEN 1 THEN 'spec' ELSE 'standard' END, 'project',
               'The gateway routes w' || (n.value % 613) || ' requests through the cache; tokens expire after w' ||
               (n.value % 89) || ' minutes. ' || printf('%.400c', 'x'),
               CASE WHEN n.value % 10 = 0 THEN 0 ELSE 1 END
        FROM seq p, seq n WHERE p.value < {0} AND n.value < {1};
    COMMIT;
    DROP TABLE temp.seq;
)sql", kProjects, nodes_per_project, tasks_per_phase);
}

// Builds the database on the first call and hands the same connection to the later ones, so the
// benchmarks share its state. A failure aborts, as there is no benchmark state here to report it
// to.
Connection& search_db() {
    // Declared before the connection so that it is destroyed after it: the database closes first,
    // then its folder goes.
    static const kestrune::testing::TempFolder dir("bench-spec-search");
    static std::optional<Connection> made;
    if (made) return *made;
    auto conn = Connection::open(dir / "kestrune.db");
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    const auto nodes = kestrune::bench::sized<std::int64_t>(200, 4);
    const auto tasks = kestrune::bench::sized<std::int64_t>(100, 2);
    if (auto filled = conn->execute_batch(search_fill_sql(nodes, tasks)); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    // An old tokenizer, so that the upgrade step rebuilds every project once here.
    if (!conn->execute_batch("DROP TABLE specs_fts; CREATE VIRTUAL TABLE specs_fts USING fts5(entity_type, entity_id, "
                             "name, content, tokenize = 'unicode61');") ||
        !kestrune::db::schema::upgrade_specs_fts_tokenizer(*conn)) {
        // Dropping the table emptied the index, so the searches depend on this rebuild having
        // filled it again from the stored rows.
        std::abort();
    }
    made.emplace(std::move(*conn));
    return *made;
}

// The benchmark argument is an index into this array. A query added here also needs the upper
// bound of both DenseRange calls raised, or it is not run.
constexpr std::array<const char*, 3> kQueries = {"gateway", "w17 w613", "task"};

// Runs one search per iteration and keeps its own timings, because percentiles need the single
// samples. The search must return a result that tests false on failure and otherwise points to a
// container. Fetching the database before the loop keeps its construction out of the figures.
template <typename Search>
void measure(benchmark::State& state, Search&& search) {
    Connection& db = search_db();
    const char* query = kQueries[static_cast<std::size_t>(state.range(0))];
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto hits = search(db, query);
        const auto took = std::chrono::steady_clock::now() - start;
        // The clock has already stopped, so this check costs the sample nothing. An empty result
        // counts as an error because a search that finds nothing would report a flattering time.
        if (!hits || hits->empty()) {
            state.SkipWithError("the search failed or found nothing");
            return;
        }
        benchmark::DoNotOptimize(hits);
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis.empty() ? 0.0 : millis[millis.size() / 2];
    // With 1,000 samples this picks index 990. With 100 or fewer it picks the last one, so p99 is
    // then simply the slowest search.
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}

void BM_SpecSearchProject(benchmark::State& state) {
    measure(state, [](Connection& db, const char* q) {
        return kestrune::db::queries::search_project_specs(db, "p07", q, true);
    });
}
BENCHMARK(BM_SpecSearchProject)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SpecSearchAll(benchmark::State& state) {
    // The list is built once, outside the timed calls, and holds p01 to p49. Its two-digit format
    // must match the printf that made the ids in the fill, or the filter would match no project.
    std::vector<std::string> open;
    for (std::int64_t p = 1; p < kProjects; ++p) open.push_back(fmt::format("p{:02d}", p));
    measure(state, [&open](Connection& db, const char* q) {
        return kestrune::db::queries::search_open_projects_specs(db, q, open);
    });
}
BENCHMARK(BM_SpecSearchAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The upgrade replaces the old table, so an iteration has to plant that table again before it can
// time the step. Planting is paused out of the timing, and the project, task and node rows stay in
// place for the rebuild to read. The shared database ends with a rebuilt index.
void BM_SpecFtsTokenizerUpgrade(benchmark::State& state) {
    Connection& db = search_db();
    for (auto _ : state) {
        state.PauseTiming();
        if (!db.execute_batch("DROP TABLE specs_fts; CREATE VIRTUAL TABLE specs_fts USING fts5(entity_type, "
                              "entity_id, name, content, tokenize = 'unicode61');")) {
            state.SkipWithError("could not plant the old table");
            return;
        }
        state.ResumeTiming();
        if (!kestrune::db::schema::upgrade_specs_fts_tokenizer(db)) {
            state.SkipWithError("the upgrade failed");
            return;
        }
    }
}
BENCHMARK(BM_SpecFtsTokenizerUpgrade)
    ->Iterations(kestrune::bench::iterations(3))
    ->Unit(benchmark::kMillisecond);

}  // namespace
