// The edge signals and the derive context's repository walk, at the sizes the edge derivation
// plans for (the whole plan should stay under 2 s for 2,000 active nodes):
//   BM_ContentReference/<nodes>: nodes with 4 KiB of prose each that mentions other nodes by name,
//     scope name and synonym, with 200 synonyms in the taxonomy. One pass per content for all
//     terms, so time should grow with nodes x content, not with nodes x terms x content.
//   BM_MappingOverlap/<nodes>: nodes of 20 files each, in groups of ten that share files.
//   BM_TopologyBridge/<nodes>: the same nodes and 20,000 code references between their files.
//   BM_CollectRepoFiles/<files>: the derive context's walk of a repository (names and metadata).
#include <fstream>

#include <benchmark/benchmark.h>

#include "context_engine/edges/repo_files.hpp"
#include "context_engine/edges/signals/content_reference.hpp"
#include "context_engine/edges/signals/mapping_overlap.hpp"
#include "context_engine/edges/signals/topology_bridge.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/monitor/ignore_set.hpp"
#include "edge_bench_fixtures.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
namespace edges = context_engine::edges;
using kestrune::bench::sized;


template <typename Signal>
void run_signal(benchmark::State& state, bench::edges::BenchDb& db, const edges::DeriveContext& context) {
    const Signal signal;
    std::size_t candidates = 0;
    for (auto _ : state) {
        const auto out = signal.evaluate(db.conn, "P", context);
        candidates = out.candidates.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_ContentReference(benchmark::State& state) {
    bench::edges::BenchDb db;
    bench::edges::add_synonyms(db.conn);
    const auto context = bench::edges::make_context(static_cast<int>(state.range(0)));
    run_signal<edges::signals::ContentReferenceSignal>(state, db, context);
}
BENCHMARK(BM_ContentReference)
    ->Arg(sized<std::int64_t>(1'000, 10))
    ->Arg(sized<std::int64_t>(2'000, 20))
    ->Unit(benchmark::kMillisecond);

void BM_MappingOverlap(benchmark::State& state) {
    bench::edges::BenchDb db;
    const auto context = bench::edges::make_context(static_cast<int>(state.range(0)));
    run_signal<edges::signals::MappingOverlapSignal>(state, db, context);
}
BENCHMARK(BM_MappingOverlap)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_TopologyBridge(benchmark::State& state) {
    bench::edges::BenchDb db;
    const int nodes = static_cast<int>(state.range(0));
    bench::edges::add_references(db.conn, nodes);
    const auto context = bench::edges::make_context(nodes);
    run_signal<edges::signals::TopologyBridgeSignal>(state, db, context);
}
BENCHMARK(BM_TopologyBridge)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_CollectRepoFiles(benchmark::State& state) {
    kestrune::testing::TempFolder repo("bench-derive-repo");
    const int files = static_cast<int>(state.range(0));
    for (int i = 0; i < files; ++i) {
        const fs::path dir = repo / "src" / ("a" + std::to_string(i / 1000)) / ("b" + std::to_string(i / 50));
        if (i % 50 == 0) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".ts")) << "x";
    }
    fs::create_directory_symlink(repo.path(), repo / "src/root_link");
    const auto skipped = kestrune::services::monitor::skipped_dir_names({});
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = edges::collect_repo_files(fs::canonical(repo.path()), skipped).size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_CollectRepoFiles)->Arg(sized<std::int64_t>(50'000, 100))->Unit(benchmark::kMillisecond);

}  // namespace
