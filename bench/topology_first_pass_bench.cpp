// Whole topology passes of the sink over a generated repository of 100,000 TypeScript files
// (about 1.5 KiB each, 25 to a folder, each importing the next two files of its folder; every
// tenth file imports nothing and nothing imports it, as a lone script does): the real walk, the
// real readers and the real persistence, through `run_once`.
//   BM_TopologyFirstPass100k      into an empty topology. Counters: `peak_mb` (the process's peak
//                                 resident size over the pass; aim under 500 MB), `lock_hold_ms`
//                                 (the longest hold of the main lock; aim under 250 ms), `nodes`
//                                 and `edges` stored.
//   BM_TopologyUnchangedPass100k  the same repository again: nothing to write. Counter
//                                 `lock_hold_ms` (aim under 200 ms).
// The repository is written once per run into a temporary folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/support/temp_folder.hpp"
#include "context_engine/topology/sink.hpp"
#include "db/queries/topology.hpp"
#include "lock_hold_db.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
namespace topo = context_engine::topology;

const int kFiles = bench::sized(100'000, 200);
constexpr int kFilesPerDir = 25;
constexpr std::size_t kFileBytes = 1536;

std::string module_text(int i) {
    const int in_dir = i % kFilesPerDir;
    std::string text;
    if (i % 10 != 9) {
        for (int step : {1, 2}) {
            const int next = i - in_dir + (in_dir + step) % kFilesPerDir;
            if (next % 10 == 9) continue;
            text += "import { f" + std::to_string(next) + " } from \"./m" + std::to_string(next) + "\";\n";
        }
    }
    while (text.size() < kFileBytes) {
        text += "export function f" + std::to_string(i) + "_" + std::to_string(text.size()) +
                "(value: number): number {\n  return value * 2;\n}\n";
    }
    return text;
}

struct FirstPassRepository {
    testing::TempFolder folder{"bench-topo-first-pass"};
    std::shared_ptr<db::DbMutex> db;
};

FirstPassRepository& first_pass_repository() {
    static FirstPassRepository made = [] {
        FirstPassRepository r;
        for (int i = 0; i < kFiles; ++i) {
            const int dir = i / kFilesPerDir;
            const fs::path path = r.folder / "repo/web/src" / ("a" + std::to_string(dir / 40)) / ("b" + std::to_string(dir % 40));
            if (i % kFilesPerDir == 0) fs::create_directories(path);
            std::ofstream(path / ("m" + std::to_string(i) + ".ts"), std::ios::binary) << module_text(i);
        }
        r.db = bench::open_lock_hold_db(r.folder / "kestrune.db");
        return r;
    }();
    return made;
}

topo::TopologyPassSteps pass_steps(const std::string& repo_path) {
    topo::TopologyPassSteps steps = topo::real_pass_steps();
    steps.repo_path = [repo_path](db::Connection&, const std::string&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>(repo_path);
    };
    steps.derive_edges = nullptr;  // a pass of its own, measured by the edge benchmarks
    return steps;
}

void stored_counts(benchmark::State& state, db::DbMutex& db) {
    auto guard = db::lock_db(db, "bench::count");
    if (!guard) return;
    auto nodes = (*guard)->query_value("SELECT COUNT(*) FROM topology_node_visible WHERE project_id = 'P'");
    auto edges = (*guard)->query_value("SELECT COUNT(*) FROM topology_edge_visible WHERE project_id = 'P'");
    if (nodes && *nodes) state.counters["nodes"] = static_cast<double>(std::get<std::int64_t>(**nodes));
    if (edges && *edges) state.counters["edges"] = static_cast<double>(std::get<std::int64_t>(**edges));
}

void run_pass(benchmark::State& state, bool fresh) {
    auto& r = first_pass_repository();
    const topo::ExtractorRegistry registry = topo::build_extractor_registry();
    const auto steps = pass_steps((r.folder / "repo").string());
    const auto events = core::make_broadcast<topo::TopologyEvent>(topo::kTopologyEventCapacity);
    double longest_hold = 0;
    double peak_mb = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            auto guard = db::lock_db(*r.db, "bench::clear");
            if (!guard || !(*guard)->execute_batch("DELETE FROM topology_edge; DELETE FROM topology_node; "
                                                   "DELETE FROM topology_published;")) {
                std::abort();
            }
            state.ResumeTiming();
        }
        bench::reset_peak_rss();
        logging::Capture capture;
        topo::run_once(registry, *r.db, events, "P", services::changes::TopologyTrigger::Manual, steps);
        longest_hold = std::max(longest_hold, bench::longest_hold_ms(capture));
        peak_mb = std::max(peak_mb, static_cast<double>(bench::status_kib("VmHWM")) / 1024.0);
    }
    state.counters["lock_hold_ms"] = longest_hold;
    state.counters["peak_mb"] = peak_mb;
    stored_counts(state, *r.db);
}

void BM_TopologyFirstPass100k(benchmark::State& state) { run_pass(state, true); }
void BM_TopologyUnchangedPass100k(benchmark::State& state) { run_pass(state, false); }

BENCHMARK(BM_TopologyFirstPass100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TopologyUnchangedPass100k)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(2))->UseRealTime();

}  // namespace
