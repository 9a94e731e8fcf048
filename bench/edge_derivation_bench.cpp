// The edge derivation at the sizes it is built for:
//   BM_PlanEdgeDerivation/<nodes>: the whole plan (context from the database, the three signals,
//     the weighing) for nodes with 4 KiB of content, 200 synonyms and 20,000 code references, in
//     a project without a repository (mappings are the nodes' file names). Aim: under 2 s at 2,000.
//   BM_ApplyEdgeDerivation/<nodes>: the apply of that plan under the main database lock (after the
//     first iteration every planned edge is a refresh); `lock_hold_ms` is the longest hold. Aim:
//     under 200 ms.
//   BM_RederiveLockHold/<files>: the rederive route's single hold (plan and apply) for 200 nodes
//     whose globs cover a repository of that many files; reported against the 2,000 ms at which
//     the lock warns.
#include <fstream>

#include <benchmark/benchmark.h>

#include "context_engine/edges/deriver.hpp"
#include "context_engine/edges/signals/registered_signals.hpp"
#include "db/lock_guard.hpp"
#include "edge_bench_fixtures.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "services/context/edge_rederive.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
namespace edges = kestrune::context_engine::edges;
using kestrune::bench::sized;
using namespace kestrune;

constexpr char kApplyHolder[] = "bench::edge_apply";
constexpr char kRederiveHolder[] = "edge_change::rederive_edges";

// Stores the context's nodes; each node's mappings are `globs(i)`.
template <typename Globs>
void store_nodes(kestrune::db::Connection& conn, const edges::DeriveContext& context, Globs globs) {
    if (!conn.execute_batch("BEGIN")) std::abort();
    for (std::size_t i = 0; i < context.nodes.size(); ++i) {
        const auto& node = context.nodes[i];
        if (!conn.execute("INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content) "
                          "VALUES (?1, 'P', ?2, 'spec', 'domain', ?3, ?4)",
                          node.id, node.name, node.scope_name, node.content)) {
            std::abort();
        }
        for (const auto& glob : globs(static_cast<int>(i), node.id)) {
            if (!conn.execute("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', ?1, ?2)",
                              glob, node.id)) {
                std::abort();
            }
        }
    }
    if (!conn.execute_batch("COMMIT")) std::abort();
}

// The nodes' own files as their mappings: without a repository these texts are the file sets.
void fill_project(kestrune::db::Connection& conn, int nodes) {
    bench::edges::add_synonyms(conn);
    bench::edges::add_references(conn, nodes);
    const auto context = bench::edges::make_context(nodes);
    store_nodes(conn, context, [&](int, const std::string& id) {
        const auto& files = context.node_files.at(id);
        return std::vector<std::string>(files.begin(), files.end());
    });
}

void BM_PlanEdgeDerivation(benchmark::State& state) {
    bench::edges::BenchDb db;
    fill_project(db.conn, static_cast<int>(state.range(0)));
    const auto signals = edges::signals::registered_edge_signals();
    std::size_t planned = 0;
    std::int64_t below = 0;
    for (auto _ : state) {
        auto plan = edges::plan_edge_derivation(signals, db.conn, "P");
        if (!plan) std::abort();
        planned = plan->edges.size();
        below = plan->candidates_below_threshold;
        benchmark::DoNotOptimize(plan);
    }
    state.counters["planned"] = static_cast<double>(planned);
    state.counters["below"] = static_cast<double>(below);
}
BENCHMARK(BM_PlanEdgeDerivation)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_ApplyEdgeDerivation(benchmark::State& state) {
    kestrune::testing::TempFolder folder{"bench-edge-apply"};
    auto db = kestrune::bench::open_lock_hold_db(folder / "kestrune.db");
    {
        auto guard = kestrune::db::lock_db(*db, "bench::setup");
        fill_project(**guard, static_cast<int>(state.range(0)));
    }
    const auto signals = edges::signals::registered_edge_signals();
    kestrune::logging::Capture capture;
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edges::EdgePlan plan;
        {
            auto guard = kestrune::db::lock_db(*db, "bench::plan");
            auto made = edges::plan_edge_derivation(signals, **guard, "P");
            if (!made) std::abort();
            plan = std::move(*made);
        }
        state.ResumeTiming();
        auto guard = kestrune::db::lock_db(*db, kApplyHolder);
        auto outcome = edges::apply_edge_derivation(**guard, "P", edges::DeriveTrigger::Watcher, std::move(plan));
        if (!outcome) std::abort();
        written = outcome->edges_added + outcome->edges_refreshed;
    }
    state.counters["edges"] = static_cast<double>(written);
    state.counters["lock_hold_ms"] = kestrune::bench::longest_hold_ms(capture, kApplyHolder);
}
BENCHMARK(BM_ApplyEdgeDerivation)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_RederiveLockHold(benchmark::State& state) {
    const int nodes = sized(200, 10);
    constexpr int kFilesPerFolder = 50;
    kestrune::testing::TempFolder repo("bench-rederive-repo");
    const int files = static_cast<int>(state.range(0));
    const int top_folders = std::max(1, (files + 999) / 1000);
    for (int i = 0; i < files; ++i) {
        // Folders of 50 files, twenty of them in each top folder.
        const fs::path dir = repo / "src" / ("a" + std::to_string(i / 1000)) / ("b" + std::to_string(i / kFilesPerFolder));
        if (i % kFilesPerFolder == 0) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".ts")) << "x";
    }
    kestrune::testing::TempFolder folder{"bench-rederive"};
    auto db = kestrune::bench::open_lock_hold_db(folder / "kestrune.db");
    {
        auto guard = kestrune::db::lock_db(*db, "bench::setup");
        auto& conn = **guard;
        if (!conn.execute("INSERT INTO repo_connection (project_id, path) VALUES ('P', ?1)", repo.path().string())) {
            std::abort();
        }
        bench::edges::add_synonyms(conn);
        // Two nodes share each top folder, so mapping overlap proposes pairs.
        store_nodes(conn, bench::edges::make_context(nodes), [&](int i, const std::string&) {
            return std::vector<std::string>{"src/a" + std::to_string(i % top_folders) + "/**"};
        });
    }
    kestrune::logging::Capture capture;
    std::int64_t written = 0;
    for (auto _ : state) {
        auto outcome = kestrune::services::context::rederive_project_edges(db, kRederiveHolder, "P");
        if (!outcome) std::abort();
        written = outcome->edges_added + outcome->edges_refreshed;
    }
    state.counters["edges"] = static_cast<double>(written);
    state.counters["lock_hold_ms"] = kestrune::bench::longest_hold_ms(capture, kRederiveHolder);
}
BENCHMARK(BM_RederiveLockHold)
    ->Arg(sized<std::int64_t>(50'000, 100))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kestrune::bench::iterations(3));

}  // namespace
