// How long one local write holds the main database lock through the whole road: a task status
// update in a project of 50 phases × 40 tasks, from taking the lock to letting it go (reading the
// row, building the operation, applying and recording it, the version history, the post-commit
// seams, which are empty in this build, and the entities-changed notice). p50/p99 over 2,000
// writes. Argument: the databases' synchronous setting (2 = FULL, the program's; 1 = NORMAL).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"
#include "task_status_writes.hpp"

namespace {

using kestrune::db::Connection;

const int kPhases = kestrune::bench::sized(50, 3);
const int kTasksPerPhase = kestrune::bench::sized(40, 4);
const int kWrites = kestrune::bench::sized(2000, 10);


void BM_LocalTaskStatusLockHold(benchmark::State& state) {
    const std::string synchronous = state.range(0) == 2 ? "FULL" : "NORMAL";
    auto dbs = kestrune::bench::open_sync_bench_databases(synchronous, kPhases, kTasksPerPhase);
    // A threshold no write reaches, so the lock never formats a warning.
    kestrune::db::DbMutex db(std::move(dbs.main), std::chrono::hours(1));
    kestrune::sync::LocalWriteRoad::VersionDb version_db(std::make_unique<Connection>(std::move(dbs.version)));
    auto events = std::make_shared<kestrune::sync::EntityEvents>();
    kestrune::core::WorkerSet workers;
    kestrune::sync::spawn_entities_changed_worker(workers, *events, [](std::string_view, std::string) {});
    const kestrune::sync::LocalWriteRoad road(events, &version_db, dbs.dir.path());

    std::vector<double> holds;
    holds.reserve(kWrites);
    for (auto _ : state) {
        kestrune::bench::time_task_status_writes(state, db, road, "P", kPhases, kTasksPerPhase, kWrites, holds);
    }
    workers.stop_all(std::chrono::seconds(2));
    if (holds.empty()) return;
    std::sort(holds.begin(), holds.end());
    state.counters["p50_us"] = holds[holds.size() / 2];
    state.counters["p99_us"] = holds[holds.size() * 99 / 100];
    state.counters["max_us"] = holds.back();
}
BENCHMARK(BM_LocalTaskStatusLockHold)->ArgName("sync")->Arg(2)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
