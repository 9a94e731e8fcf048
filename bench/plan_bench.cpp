// The plan's hot reads and heavy writes:
//   BM_DecisionPage        a page of 100 decisions from a project of 10,000 (another project holds
//                          as many): the first page and a page deep in the log, by cursor;
//                          p95/p99 of single calls as counters
//   BM_TaxonomySeedAtOpen  the built-in vocabulary's seeding as every opening of the main
//                          database runs it (all 199 rows already there)
//   BM_TaxonomyReset       the reset to defaults: delete and re-seed in one savepoint
//   BM_MilestoneSnapshot   capturing and storing the whole plan (projects x phases x tasks)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/queries/decisions.hpp"
#include "db/queries/taxonomy.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/version_schema.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;

// Opens `file` and brings it to one of the two schemas: the version history's when
// `version_history` is true, the main one otherwise. A failed open or migration ends the process,
// so callers get a usable connection without checking. The connection is moved out of the local
// result because `*conn` is an lvalue and would otherwise be copied.
Connection open_migrated(const std::filesystem::path& file, bool version_history) {
    auto conn = Connection::open(file);
    if (!conn) std::abort();
    auto migrated =
        version_history ? kestrune::db::schema::migrate_version_db(*conn) : kestrune::db::schema::migrate_main_db(*conn);
    if (!migrated) std::abort();
    return std::move(*conn);
}

// Runs a whole script of statements. A failure prints the database's error and aborts, so no
// benchmark goes on to time a partly filled database.
void run_sql(Connection& conn, const std::string& sql) {
    if (auto done = conn.execute_batch(sql); !done) {
        fmt::print(stderr, "fill: {}\n", done.error().to_string());
        std::abort();
    }
}

// Percentiles of the per-call times, in microseconds, as the benchmark's counters.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    // With no samples the counters are left out rather than reported as zero.
    if (micros.empty()) return;
    // Sorts the caller's vector in place, so the order of the calls is lost afterwards.
    std::sort(micros.begin(), micros.end());
    // The index is q times the count, rounded down: of 250 samples p99 takes index 247, the third
    // largest. Up to 100 samples p99 is simply the largest, so short runs say little about the
    // tail.
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p95_us"] = at(0.95);
    state.counters["p99_us"] = at(0.99);
}

void BM_DecisionPage(benchmark::State& state) {
    // The smaller size must still leave a full page behind the deep cursor: 200 decisions with the
    // cursor about 50 down leave roughly 150, enough for the 101 rows checked below.
    const int decisions = kestrune::bench::sized(10000, 200);
    const bool deep = state.range(0) != 0;
    kestrune::testing::TempFolder dir("bench-decisions");
    Connection conn = open_migrated(dir / "kestrune.db", false);
    // Twice `decisions` rows are written, even numbers to P and odd ones to Q, so P gets exactly
    // `decisions` and its rows lie interleaved with the other project's. The integer division v /
    // 3 makes neighbours share a time: 6 and 8 both belong to P and both fall at 2 seconds.
    run_sql(conn, fmt::format(R"sql(
        BEGIN;
        INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'g'), ('Q', 'Other', 'g');
        INSERT INTO decision_log (id, project_id, decision, rationale, made_by, created_at)
            WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0})
            SELECT printf('d%06d', v), CASE v % 2 WHEN 0 THEN 'P' ELSE 'Q' END, 'decision ' || v, 'because', 'user',
                   strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || (v / 3) || ' seconds')
            FROM k;
        COMMIT;)sql", decisions * 2));
    kestrune::db::queries::DecisionPageStart start;
    if (deep) {
        // A quarter down the log: the cursor of the decision there.
        auto all = kestrune::db::queries::list_decisions_page(conn, "P", static_cast<std::uint32_t>(decisions / 4), {});
        if (!all || all->empty()) std::abort();
        // The key carries the id beside the time because several decisions share a `created_at`;
        // the time alone would not mark one place in the log.
        start.key = kestrune::db::queries::DecisionPageKey{all->back().created_at, all->back().id};
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto page = kestrune::db::queries::list_decisions_page(conn, "P", 100, start);
        // The clock is read before the page is checked, so the sample covers the query call alone.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // A limit of 100 is answered with one row more when further decisions follow, so a full
        // page here counts 101.
        if (!page || page->size() != 101) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
    report_percentiles(state, micros);
}
// No iteration count is fixed, so the library picks it and may call the function several times,
// filling a new database on each call.
BENCHMARK(BM_DecisionPage)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMicrosecond);

void BM_TaxonomySeedAtOpen(benchmark::State& state) {
    kestrune::testing::TempFolder dir("bench-taxonomy");
    Connection conn = open_migrated(dir / "kestrune.db", false);
    for (auto _ : state) {
        if (!kestrune::db::schema::seed_taxonomy_defaults(conn)) state.SkipWithError("seed failed");
    }
}
BENCHMARK(BM_TaxonomySeedAtOpen)->Unit(benchmark::kMillisecond);

void BM_TaxonomyReset(benchmark::State& state) {
    kestrune::testing::TempFolder dir("bench-taxonomy-reset");
    Connection conn = open_migrated(dir / "kestrune.db", false);
    for (auto _ : state) {
        auto count = kestrune::db::queries::reset_taxonomy_defaults(conn);
        // The count is tied to the size of the built-in vocabulary: adding or removing a default
        // entry means changing this number too.
        if (!count || *count != 199) state.SkipWithError("reset failed");
    }
}
BENCHMARK(BM_TaxonomyReset)->Unit(benchmark::kMillisecond);

// `projects` projects of `phases` phases of `tasks` tasks, with 20 decisions per project.
void BM_MilestoneSnapshot(benchmark::State& state) {
    const int projects = kestrune::bench::sized(20, 2);
    const int phases = kestrune::bench::sized(50, 2);
    // The argument counts only at full size; in the small run both registrations use 3 tasks per
    // phase.
    const int tasks = kestrune::bench::sized(static_cast<int>(state.range(0)), 3);
    kestrune::testing::TempFolder dir("bench-milestone");
    Connection main = open_migrated(dir / "kestrune.db", false);
    Connection version = open_migrated(dir / "kestrune.version.db", true);
    // `seq` runs to the largest of the three sizes and 20, and each insert takes the prefix it
    // needs. Without the 20, sizes of 2, 2 and 3 would yield 3 decisions per project. Phases go in
    // before tasks because the task insert reads them back from the table, building ids such as
    // p1ph2t3.
    run_sql(main, fmt::format(R"sql(
        BEGIN;
        CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
        INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < max({0}, {1}, {2}, 20))
            SELECT v FROM k;
        INSERT INTO project (id, name, goal_statement) SELECT 'p' || value, 'Project ' || value, 'g' FROM seq WHERE value <= {0};
        INSERT INTO phase (id, project_id, name, phase_order)
            SELECT 'p' || a.value || 'ph' || b.value, 'p' || a.value, 'Phase ' || b.value, b.value
            FROM seq a JOIN seq b WHERE a.value <= {0} AND b.value <= {1};
        INSERT INTO task (id, phase_id, name, spec, task_order)
            SELECT ph.id || 't' || s.value, ph.id, 'Task ' || s.value, 'Do the thing number ' || s.value, s.value
            FROM phase ph JOIN seq s WHERE s.value <= {2};
        INSERT INTO decision_log (id, project_id, decision, made_by)
            SELECT 'p' || a.value || 'd' || b.value, 'p' || a.value, 'decision', 'user'
            FROM seq a JOIN seq b WHERE a.value <= {0} AND b.value <= 20;
        COMMIT;
        DROP TABLE temp.seq;)sql", projects, phases, tasks));
    for (auto _ : state) {
        // Nothing clears the version database between iterations, so later ones store into the
        // file the earlier ones have written to.
        auto stored = kestrune::services::snapshots::store_plan_snapshot(main, version, "milestone", std::string("milestone: phase 'x' completed"));
        if (!stored) state.SkipWithError("snapshot failed");
    }
    // The cast on the first factor makes the whole product a double: 20 x 50 x 100 gives 100,000
    // tasks for the larger argument.
    state.counters["tasks"] = static_cast<double>(projects) * phases * tasks;
}
BENCHMARK(BM_MilestoneSnapshot)->Arg(10)->Arg(100)->ArgName("tasks_per_phase")->Unit(benchmark::kMillisecond)->Iterations(
    kestrune::bench::iterations(3));

}  // namespace
