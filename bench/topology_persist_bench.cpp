// The persistence of one topology pass, which takes the main database lock batch by batch
// ("topology_sink::apply"): 50,000 module nodes joined by 150,000 import edges.
//   BM_TopologyPersistFirstPass       into an empty topology: every node and edge inserted
//   BM_TopologyPersistUnchangedPass   the same pass again: nothing written but the run
//   BM_TopologyPersistUnchangedPass/orphans:N   the same with N more module nodes that no edge
//                                     touches (never stored, so never written either)
// Manual time is the persist call alone; `lock_hold_ms` is the longest single hold of the lock
// during it (the aims: under 250 ms for a first pass, under 200 ms for an unchanged one), and the
// other counters give the pass's sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "context_engine/topology/persist.hpp"
#include "db/connection.hpp"
#include "lock_hold_db.hpp"
#include "smoke.hpp"

namespace {

namespace topology = kestrune::context_engine::topology;
using kestrune::db::Connection;

// Builds the output of a repository walk in memory and times how long storing it takes, so no file
// is read and no reader runs. Both benchmarks share one database through `persist_fixture`, and so
// each clears the topology tables before it relies on their state. `persist_timed` wraps the
// persist call with a clock and a log capture, and `report` turns the results into counters. This
// label must be the same where the lock is taken and where the captured holds are filtered, or the
// apply holds would not be picked out.
constexpr char kApplyHolder[] = "topology_sink::apply";

constexpr std::int64_t kEdgesPerNode = 3;
// The strides are distinct and smaller than either node count (50,000 or 300), so no module
// imports itself or the same target twice. Module 0 imports 1, 7 and 31.
constexpr std::int64_t kImportStrides[kEdgesPerNode] = {1, 7, 31};

// Stands in the registry under the name that `generated_walk` gives its output. It accepts no file
// and extracts nothing, because the drafts come ready-made from the walk.
class SingleName : public topology::TopologyExtractor {
public:
    std::string_view name() const override { return "ts_import"; }
    bool accepts(std::string_view) const override { return false; }
    topology::Extraction extract(const topology::SourceFiles&) const override { return {}; }
};

// A hundred modules share a folder: module 250 is web/src/dir2/module250.ts.
std::string module_name(std::int64_t i) { return fmt::format("web/src/dir{}/module{}.ts", i / 100, i); }

// `nodes` modules, each importing three others; `orphans` more modules that nothing imports.
topology::WalkOutput generated_walk(std::int64_t nodes, std::int64_t orphans) {
    topology::WalkOutput walk;
    walk.repo_present = true;
    // Sized by `nodes` alone, with default entries; orphans add nodes to the extraction but no
    // files here.
    walk.files.resize(static_cast<std::size_t>(nodes));
    topology::Extraction extraction;
    extraction.nodes.reserve(static_cast<std::size_t>(nodes + orphans));
    extraction.edges.reserve(static_cast<std::size_t>(nodes * kEdgesPerNode));
    // Orphans take the indexes from `nodes` up. The edge loop below wraps its targets modulo
    // `nodes`, so it can never reach one.
    for (std::int64_t i = 0; i < nodes + orphans; ++i) {
        std::string name = module_name(i);
        extraction.nodes.push_back(topology::NodeDraft{"ts_module", name, std::nullopt, name, std::nullopt, "{}"});
    }
    for (std::int64_t i = 0; i < nodes; ++i) {
        for (std::int64_t stride : kImportStrides) {
            const std::string from = module_name(i);
            // Targets wrap at the end: with 50,000 nodes, module 49,999 imports 0, 6 and 30. The
            // number `i % 40 + 1` runs from 1 to 40 and is the same for a module's three edges.
            extraction.edges.push_back(topology::EdgeDraft{topology::NodeKey{"ts_module", from, std::nullopt},
                                                           topology::NodeKey{"ts_module", module_name((i + stride) % nodes), std::nullopt},
                                                           "imports", from, i % 40 + 1, "{}"});
        }
    }
    walk.outputs.push_back(topology::ExtractorOutput{"ts_import", std::move(extraction)});
    return walk;
}

// Members are destroyed in reverse order, so `dir`, declared first, outlives the database handle
// and the closure in `database` that shares it.
struct PersistFixture {
    kestrune::testing::TempFolder dir{"bench-topology-persist"};
    std::shared_ptr<kestrune::db::DbMutex> db;
    topology::PassDatabase database;
    topology::ExtractorRegistry registry;
    std::int64_t nodes = 0;
};

PersistFixture& persist_fixture() {
    static PersistFixture made = [] {
        PersistFixture f;
        f.nodes = kestrune::bench::sized<std::int64_t>(50'000, 300);
        const auto file = f.dir.path() / "kestrune.db";
        f.db = kestrune::bench::open_lock_hold_db(file);
        // The closure captures its own shared pointer rather than `f`, which is a local of this
        // initializer and gone once it returns.
        f.database = {[db = f.db] { return kestrune::db::lock_db(*db, kApplyHolder); }, file.string(), {}};
        f.registry.push_back(std::make_unique<SingleName>());
        return f;
    }();
    return made;
}

void clear_topology(PersistFixture& f) {
    // Held under a label of its own and released on return, before the persist call needs the
    // lock. A failure aborts the process, since leftover rows would make the next measurement
    // meaningless.
    auto guard = kestrune::db::lock_db(*f.db, "bench::clear");
    if (!guard || !(*guard)->execute_batch("DELETE FROM topology_edge; DELETE FROM topology_node; "
                                           "DELETE FROM topology_extraction_run; DELETE FROM topology_published;")) {
        std::abort();
    }
}

bool persist_timed(benchmark::State& state, PersistFixture& f, const topology::WalkOutput& walk,
                   topology::PersistOutcome& outcome, double& longest_hold_ms) {
    // A fresh capture per call limits the log to this one pass; the caller's `longest_hold_ms`
    // carries the maximum across passes.
    kestrune::logging::Capture capture;
    const auto start = std::chrono::steady_clock::now();
    auto persisted = topology::persist_topology_extraction(f.database, f.registry, "P",
                                                           kestrune::services::changes::TopologyTrigger::Watcher, walk);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Manual time is given in seconds, which is what `duration<double>` counts. It is taken before
    // the log is searched, so that search is not timed.
    state.SetIterationTime(took.count());
    longest_hold_ms = std::max(longest_hold_ms, kestrune::bench::longest_hold_ms(capture, kApplyHolder));
    if (!persisted) {
        state.SkipWithError(persisted.error().to_string().c_str());
        return false;
    }
    // Overwrites the previous pass's outcome, so the size counters describe the last iteration
    // while the lock hold covers them all.
    outcome = std::move(*persisted);
    return true;
}

void report(benchmark::State& state, const topology::PersistOutcome& outcome, double longest_hold_ms) {
    state.counters["lock_hold_ms"] = longest_hold_ms;
    state.counters["nodes_upserted"] = static_cast<double>(outcome.nodes_upserted);
    state.counters["edges_upserted"] = static_cast<double>(outcome.edges_upserted);
    state.counters["nodes_changed"] = static_cast<double>(outcome.nodes_changed);
    state.counters["edges_changed"] = static_cast<double>(outcome.edges_changed);
    state.counters["nodes_deleted"] = static_cast<double>(outcome.nodes_deleted);
}

void BM_TopologyPersistFirstPass(benchmark::State& state) {
    auto& f = persist_fixture();
    const auto walk = generated_walk(f.nodes, 0);
    topology::PersistOutcome outcome;
    double longest = 0;
    for (auto _ : state) {
        // Runs inside the loop yet stays out of the result, because only the time set by
        // `persist_timed` counts.
        clear_topology(f);
        if (!persist_timed(state, f, walk, outcome, longest)) return;
    }
    report(state, outcome, longest);
}
BENCHMARK(BM_TopologyPersistFirstPass)
    ->UseManualTime()
    ->Iterations(kestrune::bench::iterations(3))
    ->Unit(benchmark::kMillisecond);

void BM_TopologyPersistUnchangedPass(benchmark::State& state) {
    auto& f = persist_fixture();
    // Scales the orphans with the fixture: 5,000 stays 5,000 for 50,000 nodes and becomes 30 for
    // 300. Multiplying first matters, as 5,000 / 50,000 would be 0 in integers.
    const auto walk = generated_walk(f.nodes, state.range(0) * f.nodes / 50'000);
    clear_topology(f);
    // Stores the walk once, untimed and outside the hold measurement, so that the loop meets rows
    // equal to what it brings. The clear before it removes what an earlier benchmark or argument
    // left.
    auto seeded = topology::persist_topology_extraction(f.database, f.registry, "P",
                                                        kestrune::services::changes::TopologyTrigger::Watcher, walk);
    if (!seeded) {
        state.SkipWithError(seeded.error().to_string().c_str());
        return;
    }
    topology::PersistOutcome outcome;
    double longest = 0;
    for (auto _ : state) {
        if (!persist_timed(state, f, walk, outcome, longest)) return;
    }
    // Guards the premise of the benchmark: if the pass changed rows, its time would not be that of
    // an unchanged one.
    if (outcome.nodes_changed != 0 || outcome.edges_changed != 0) state.SkipWithError("an unchanged pass wrote rows");
    report(state, outcome, longest);
}
BENCHMARK(BM_TopologyPersistUnchangedPass)
    ->ArgName("orphans")
    ->Arg(0)
    ->Arg(5'000)
    ->UseManualTime()
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
