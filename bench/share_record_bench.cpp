// Sharing a large project: the local record of a share (retire the unsent operations, build and
// store a create operation for every synced row, insert the sync state, ensure the device id) runs
// in one transaction under the main database lock, so its length is the lock hold every other
// request waits behind. The project has 10,000 tasks in 100 phases and 20,000 context nodes, plus
// 1,000 operations recorded while it was local. Figures: the hold (hold_ms, against the 2,000 ms
// warning threshold) and the baseline's build within it (build_ms), the baseline's operations, the retired ones, and every row written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "services/sharing/share_record.hpp"
#include "sync/engine/baseline.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"

namespace {

const int kSharePhases = kestrune::bench::sized(100, 2);
const int kShareTasksPerPhase = kestrune::bench::sized(100, 5);
const int kShareNodes = kestrune::bench::sized(20000, 20);
const int kShareLocalOps = kestrune::bench::sized(1000, 3);

std::string share_fill_sql() {
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE share_seq (value INTEGER PRIMARY KEY);
    INSERT INTO share_seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0}) SELECT v FROM k;
    INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content)
        SELECT printf('n%05d', value), 'P', 'node ' || value, 'rule', 'domain', 'area' || (value % 40),
               printf('%.200c', 'x')
        FROM share_seq;
    INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, payload, actor, created_at)
        SELECT 'local:' || value, 'P', 'local', value, 'update', 'task', 't0_0', '{{}}', 'user',
               '2025-01-01T00:00:00.000Z'
        FROM share_seq WHERE value <= {1};
    DROP TABLE share_seq;
    COMMIT;
    )sql",
                       kShareNodes, kShareLocalOps);
}

void BM_ShareRecordLocally(benchmark::State& state) {
    double hold_ms = 0, build_ms = 0, baseline = 0, retired = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = kestrune::bench::open_sync_bench_databases("FULL", kSharePhases, kShareTasksPerPhase);
        if (!dbs.main.execute_batch(share_fill_sql())) std::abort();
        {
            // The baseline's build alone, rolled back: the part of the hold that reads the rows and
            // turns them into operations, before any is stored.
            if (!dbs.main.execute_batch("BEGIN")) std::abort();
            const auto start = std::chrono::steady_clock::now();
            auto built = kestrune::sync::engine::build_baseline_ops(dbs.main, "P", "system", "share-baseline");
            build_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!built || !dbs.main.execute_batch("ROLLBACK")) std::abort();
        }
        kestrune::db::DbMutex db(std::move(dbs.main));
        state.ResumeTiming();

        auto held = kestrune::db::db_lock_guard(db, "sync_share::share_project");
        const auto start = std::chrono::steady_clock::now();
        auto recorded = kestrune::services::sharing::record_share_locally(*held.guard, "P", "C", "O");
        hold_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!recorded) {
            state.SkipWithError(recorded.error().to_string().c_str());
            return;
        }
        baseline += static_cast<double>(recorded->baseline);
        retired += static_cast<double>(recorded->retired);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["tasks"] = kSharePhases * kShareTasksPerPhase;
    state.counters["context_nodes"] = kShareNodes;
    state.counters["hold_ms"] = hold_ms / runs;
    state.counters["build_ms"] = build_ms / runs;
    state.counters["baseline_ops"] = baseline / runs;
    state.counters["retired_ops"] = retired / runs;
    // The baseline's operations, the retired ones, the sync state row and the device row; the
    // device row's counter is updated once for the whole baseline.
    state.counters["rows_written"] = (baseline + retired) / runs + 2;
    state.counters["counter_updates"] = 1;
}
BENCHMARK(BM_ShareRecordLocally)->Iterations(kestrune::bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
