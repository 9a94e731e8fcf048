// Shared by the benchmarks that time a task status change through the local-write road: writes
// spread over the tasks that `open_sync_bench_databases` seeds, each under its own main-lock hold.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "sync/local_write.hpp"
#include "sync_bench_db.hpp"

namespace kestrune::bench {

// `writes` status changes of the project's tasks (`phases` × `tasks_per_phase` of them); each
// write's lock hold in microseconds is appended to `holds`. The first failure ends the run with the
// benchmark's error.
inline void time_task_status_writes(benchmark::State& state, db::DbMutex& db, const sync::LocalWriteRoad& road,
                                    const std::string& project_id, int phases, int tasks_per_phase, int writes,
                                    std::vector<double>& holds) {
    static const char* const kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};
    for (int i = 0; i < writes; ++i) {
        const int n = (i * 37) % (phases * tasks_per_phase);
        const std::string id = task_id(n / tasks_per_phase, n % tasks_per_phase);
        auto held = db::db_lock_guard(db, "bench::task_status");
        const auto start = std::chrono::steady_clock::now();
        auto before = road.read_row(*held.guard, "task", id);
        if (!before || !*before) {
            state.SkipWithError("task row missing");
            return;
        }
        auto written = road.update(*held.guard, project_id, "task", id, nlohmann::json{{"status", kStatuses[i % 5]}},
                                   **before, sync::WriteActor{"user", "bench"});
        if (!written) {
            state.SkipWithError(written.error().to_string().c_str());
            return;
        }
        holds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace kestrune::bench
