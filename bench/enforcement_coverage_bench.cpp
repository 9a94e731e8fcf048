// Enforcement coverage of a large plan: 1,000 and 10,000 spec nodes (two thirds of them mapped,
// some twice), with 200 decisions, 50 phases and 100 constraints beside them.
//   BM_Coverage           a whole call, taking and releasing the main database lock
//   BM_CoverageLockHold   how long one call holds the lock (manual time: the hold alone)
//   BM_PerNodeMappingProbe the same spec-document count asked one existence query per node, the
//                         shape the single pass over the project's mappings replaces
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/enforcement/coverage.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;

// `seq` holds 1..max(nodes, 200); every plan table is filled from it.
std::string coverage_fill_sql(std::int64_t nodes) {
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0}) SELECT v FROM k;
    INSERT INTO project (id, name, goal_statement, constraints)
        SELECT 'P', 'Bench', 'g', json_group_array(json_object('constraint', 'c' || value, 'pattern', 'p' || value))
        FROM seq WHERE value <= 100;
    INSERT INTO context_node (id, project_id, name, type, scope_level, content)
        SELECT 'n' || value, 'P', 'node ' || value,
               CASE value % 3 WHEN 0 THEN 'rule' WHEN 1 THEN 'spec' ELSE 'standard' END, 'project', 'content'
        FROM seq WHERE value <= {1};
    INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
        SELECT 'm' || value, 'P', 'src/dir' || value || '/**', 'n' || value FROM seq WHERE value <= {1} AND value % 3 != 2;
    INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
        SELECT 'mm' || value, 'P', 'docs/dir' || value || '/**', 'n' || value FROM seq WHERE value <= {1} AND value % 5 = 0;
    INSERT INTO decision_log (id, project_id, decision, made_by, forbids)
        SELECT 'd' || value, 'P', 'decision', 'user', '["x' || value || '"]' FROM seq WHERE value <= 200;
    INSERT INTO phase (id, project_id, name, phase_order, path_globs)
        SELECT 'ph' || value, 'P', 'phase', value, '["src/' || value || '/**"]' FROM seq WHERE value <= 50;
    COMMIT;
    DROP TABLE temp.seq;
)sql", std::max<std::int64_t>(nodes, 200), nodes);
}

// One migrated and filled database per node count, kept for the whole run.
std::shared_ptr<DbMutex> plan_db(std::int64_t nodes) {
    static const kestrune::testing::TempFolder dir("bench-enforcement");
    static std::map<std::int64_t, std::shared_ptr<DbMutex>> made;
    auto& slot = made[nodes];
    if (slot) return slot;
    auto conn = Connection::open(dir / fmt::format("kestrune-{}.db", nodes));
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    if (auto filled = conn->execute_batch(coverage_fill_sql(nodes)); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    slot = std::make_shared<DbMutex>(std::move(*conn));
    return slot;
}

// One plan size in the smoke run: each size is a database of its own to build.
void node_counts(benchmark::internal::Benchmark* b) {
    if (kestrune::bench::smoke_run()) b->Arg(50);
    else b->Arg(1000)->Arg(10000);
}

void BM_Coverage(benchmark::State& state) {
    const auto db = plan_db(state.range(0));
    for (auto _ : state) {
        auto coverage = kestrune::services::enforcement::enforcement_coverage(db, "bench::coverage", "P");
        if (!coverage) state.SkipWithError("coverage failed");
        benchmark::DoNotOptimize(coverage);
    }
}
BENCHMARK(BM_Coverage)->Apply(node_counts)->Unit(benchmark::kMillisecond);

void BM_CoverageLockHold(benchmark::State& state) {
    const auto db = plan_db(state.range(0));
    double longest_ms = 0;
    for (auto _ : state) {
        auto held = kestrune::db::lock_db(*db, "bench::coverage_hold");
        const auto start = std::chrono::steady_clock::now();
        auto coverage = kestrune::services::enforcement::compute_enforcement_coverage(**held, "P");
        const std::chrono::duration<double> hold = std::chrono::steady_clock::now() - start;
        if (!coverage) state.SkipWithError("coverage failed");
        state.SetIterationTime(hold.count());
        longest_ms = std::max(longest_ms, hold.count() * 1e3);
    }
    state.counters["longest_hold_ms"] = longest_ms;
}
BENCHMARK(BM_CoverageLockHold)->Apply(node_counts)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PerNodeMappingProbe(benchmark::State& state) {
    const auto db = plan_db(state.range(0));
    auto held = kestrune::db::lock_db(*db, "bench::per_node_probe");
    for (auto _ : state) {
        auto spec_docs = kestrune::db::queries::list_spec_document_ids(**held, "P");
        if (!spec_docs) state.SkipWithError("spec documents failed");
        std::uint64_t mapped = 0;
        for (const auto& id : *spec_docs) {
            auto has = kestrune::db::queries::node_has_file_mapping(**held, "P", id);
            if (has && *has) ++mapped;
        }
        benchmark::DoNotOptimize(mapped);
    }
}
BENCHMARK(BM_PerNodeMappingProbe)->Apply(node_counts)->Unit(benchmark::kMillisecond);

}  // namespace
