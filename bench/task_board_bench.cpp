// The board's two hot paths through the task service, on a project of 10,000 tasks (20 phases of
// 500):
//   BM_TaskPhasePage        one page of 50 tasks of a phase, resumed from cursors spread over the
//                           whole phase (first page and deep pages alike); p50/p99.
//   BM_TaskStatusChange     a status change end to end: the write, its sync operation, the
//                           entities-changed notice (a running worker), the active ticket moving
//                           and the session digest rebuilt by the post-commit seam. Every step
//                           runs under the main database lock, so the call's time is the lock's
//                           hold; the lock's own log (1 ms threshold) gives the longest hold it saw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "services/tasks/task_cursor.hpp"
#include "services/tasks/task_service.hpp"
#include "smoke.hpp"
#include "sync/effect_seams.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "sync_bench_db.hpp"

namespace {

namespace tasks = kestrune::services::tasks;
using kestrune::db::Connection;

const int kPhases = kestrune::bench::sized(20, 2);
const int kTasksPerPhase = kestrune::bench::sized(500, 60);
const int kRuns = kestrune::bench::sized(2000, 10);
constexpr std::uint32_t kPageSize = 50;
constexpr const char* kHolder = "bench::task_board";

struct Board {
    kestrune::bench::SyncBenchDatabases dbs;
    std::shared_ptr<kestrune::db::DbMutex> db;
    std::unique_ptr<kestrune::sync::LocalWriteRoad::VersionDb> version_db;
    std::shared_ptr<kestrune::sync::EntityEvents> events = std::make_shared<kestrune::sync::EntityEvents>();
    kestrune::core::WorkerSet workers;
    std::shared_ptr<const kestrune::sync::LocalWriteRoad> road;
    std::unique_ptr<tasks::TaskService> service;

    Board() : dbs(kestrune::bench::open_sync_bench_databases("FULL", kPhases, kTasksPerPhase)) {
        // Orders 1…n, and a shared creation time so that ties are broken by the id as in a batch import.
        if (!dbs.main.execute_batch("UPDATE task SET task_order = task_order + 1, "
                                    "created_at = '2030-01-01T00:00:00.000Z'; ANALYZE;")) {
            std::abort();
        }
        db = std::make_shared<kestrune::db::DbMutex>(std::move(dbs.main), std::chrono::milliseconds(1));
        version_db = std::make_unique<kestrune::sync::LocalWriteRoad::VersionDb>(
            std::make_unique<Connection>(std::move(dbs.version)));
        kestrune::sync::spawn_entities_changed_worker(workers, *events, [](std::string_view, std::string) {});
        road = std::make_shared<const kestrune::sync::LocalWriteRoad>(events, version_db.get(), dbs.dir.path());
        service = std::make_unique<tasks::TaskService>(db, road);
    }
    ~Board() { workers.stop_all(std::chrono::seconds(2)); }
};

void percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["max_us"] = samples.back();
}

void BM_TaskPhasePage(benchmark::State& state) {
    Board board;
    // Cursors at every tenth position of a phase: the page after each.
    std::vector<std::optional<std::string>> cursors{std::nullopt};
    {
        auto all = board.service->list(kHolder, kestrune::bench::phase_id(0), 500, std::nullopt);
        if (!all) return state.SkipWithError(all.error().to_string().c_str());
        for (std::size_t i = 9; i < all->data.size(); i += 10) cursors.push_back(tasks::encode_task_cursor(all->data[i]));
    }
    std::vector<double> samples;
    samples.reserve(kRuns);
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const auto& after = cursors[static_cast<std::size_t>(i) % cursors.size()];
            const auto start = std::chrono::steady_clock::now();
            auto page = board.service->list(kHolder, kestrune::bench::phase_id(i % kPhases), kPageSize, after);
            samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!page) return state.SkipWithError(page.error().to_string().c_str());
            benchmark::DoNotOptimize(page->data.data());
        }
    }
    percentiles(state, samples);
}
BENCHMARK(BM_TaskPhasePage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TaskStatusChange(benchmark::State& state) {
    Board board;
    kestrune::sync::PostCommitSeams seams;
    seams.rebuild_session_digest = [](Connection& connection, const std::filesystem::path& data_dir,
                                      std::string_view project_id) {
        kestrune::integrations::digest::rebuild_session_digest(connection, data_dir, std::string(project_id));
    };
    kestrune::sync::install_post_commit_seams(std::move(seams));
    const char* const statuses[] = {"in_progress", "review", "pending", "in_progress", "done"};
    kestrune::logging::Capture capture;
    std::vector<double> samples;
    samples.reserve(kRuns);
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const int n = (i * 37) % (kPhases * kTasksPerPhase);
            const std::string id = kestrune::bench::task_id(n / kTasksPerPhase, n % kTasksPerPhase);
            tasks::TaskChanges changes;
            changes.status = statuses[i % 5];
            const auto start = std::chrono::steady_clock::now();
            auto updated = board.service->update(kHolder, id, changes, kestrune::sync::WriteActor{"user", "bench"});
            samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!updated) return state.SkipWithError(updated.error().to_string().c_str());
        }
    }
    kestrune::sync::install_post_commit_seams({});
    percentiles(state, samples);
    state.counters["longest_hold_ms"] = kestrune::bench::longest_hold_ms(capture);
}
BENCHMARK(BM_TaskStatusChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
