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

#include <nlohmann/json.hpp>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"

namespace {

using kestrune::db::Connection;
using nlohmann::json;

const int kPhases = kestrune::bench::sized(50, 3);
const int kTasksPerPhase = kestrune::bench::sized(40, 4);
const int kWrites = kestrune::bench::sized(2000, 10);

const char* const kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};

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
        for (int i = 0; i < kWrites; ++i) {
            const int n = (i * 37) % (kPhases * kTasksPerPhase);
            const std::string id = kestrune::bench::task_id(n / kTasksPerPhase, n % kTasksPerPhase);
            auto held = kestrune::db::db_lock_guard(db, "bench::task_status");
            const auto start = std::chrono::steady_clock::now();
            auto before = road.read_row(*held.guard, "task", id);
            if (!before || !*before) {
                state.SkipWithError("task row missing");
                break;
            }
            auto written = road.update(*held.guard, "P", "task", id, json{{"status", kStatuses[i % 5]}}, **before,
                                       kestrune::sync::WriteActor{"user", "bench"});
            if (!written) {
                state.SkipWithError(written.error().to_string().c_str());
                break;
            }
            holds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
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
