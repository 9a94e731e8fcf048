// The plan's writes at scale, through the services as the routes call them, with the post-commit
// effects the program installs (search index, session digest, markdown export, version history):
// one project of 40,000 tasks in 40 phases of 1,000, every record in the search index, and a write
// ledger of 200,000 rows each made while one of the tasks was the active ticket.
//   BM_PhaseDeleteAtScale   deleting one 1,000-task phase (its tasks go with it); a fresh phase is
//                           put in its place before the next run. Counters: `fts_warnings` (the
//                           post-commit index warnings the delete logged) and `longest_hold_ms`.
//   BM_TaskReorderAtScale   reordering a 500-task phase (every task gets a new order).
//   BM_TaskCreateAtScale    creating one task in a phase of the 40,000-task plan, 40 a second,
//                           each in another phase; p50/p99 of the call, and `writer_hold_ms`, the
//                           longest lock hold of the phase-file writer (a 1,000-task phase's file).
// The WAL checkpointer, the phase-file writer and the digest rebuilder run as the program runs
// them: the writes leave the WAL's checkpoints, their phase files, and the digest rebuilds they
// cannot change, to them.
//
// Where a create stands (the aim: p99 under 5 ms): p50 ≈ 2.5–3 ms, p99 ≈ 8–15 ms on an otherwise
// idle machine. A create is CPU-bound under the lock: the search entry's flush into a new index
// segment (≈ 1 ms, more when a level of segments merges), the commit and its sync, then the
// version history's own commit and sync; the tail is the phase-file writer and the checkpointer
// taking turns at the same lock and cores. Without the version history the p99 is ≈ 7 ms; with
// segment merges put off it is ≈ 8 ms. Reaching the aim takes both: the history's events written
// beside the main commit (or by a writer of their own, after the answer) and index merges done at
// idle moments, with the search entry written outside the create's hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/wal_checkpointer.hpp"
#include "integrations/digest/digest_rebuilder.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "percentile.hpp"
#include "services/markdown_export/phase_file_writer.hpp"
#include "services/phases/phase_service.hpp"
#include "services/tasks/task_service.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"

namespace {

using namespace kestrune;

const int kPhases = bench::sized(40, 4);
const int kTasksPerPhase = bench::sized(1'000, 50);
const int kReorderedTasks = bench::sized(500, 40);
const int kCreates = bench::sized(200, 5);
const int kLedgerRows = bench::sized(200'000, 400);
constexpr const char* kHolder = "bench::plan_scale";
const sync::WriteActor kActor{"user", "bench"};

std::string words(int n, int seed) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("word{} ", (seed + i * 7) % 997);
    return out;
}

std::string plan_phase_id(int phase) { return fmt::format("{:032x}", 0x100000 + phase); }
std::string plan_task_id(int phase, int task) { return fmt::format("{:032x}", 0x10000000 + phase * 100'000 + task); }

// The phase's rows as the plan holds them; the search entries come from the project's rebuild.
std::string phase_rows_sql(int phase) {
    std::string sql = fmt::format(
        "INSERT INTO phase (id, project_id, name, phase_order, description) VALUES ('{}', 'P', 'Phase {}', {}, '{}');",
        plan_phase_id(phase), phase, phase, words(20, phase));
    sql += fmt::format(
        "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < {0} - 1) "
        "INSERT INTO task (id, phase_id, name, status, spec, acceptance_criteria, task_order) "
        "SELECT printf('%032x', {1} + v), '{2}', 'Task ' || v || ' of phase {3}', 'pending', "
        "'Implement the ' || v || ' part: {4}', 'It works for case ' || v, v + 1 FROM k;",
        kTasksPerPhase, 0x10000000 + phase * 100'000, plan_phase_id(phase), phase, words(30, phase));
    return sql;
}

// The task ledger row `rowid` was written under: an agent works one ticket at a time, so each
// task's rows follow each other, tasks in plan order.
int ledger_rows_per_task() { return std::max(1, kLedgerRows / (kPhases * kTasksPerPhase)); }
std::string ledger_task_sql() {
    return fmt::format("printf('%032x', {0} + ((rowid - 1) / {1} / {2}) * 100000 + ((rowid - 1) / {1}) % {2})",
                       0x10000000, ledger_rows_per_task(), kTasksPerPhase);
}

std::string ledger_sql() {
    return fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts) "
        "SELECT lower(hex(randomblob(16))), 'P', 'session-' || (i % 20), 'Edit', 'src/mod' || (i % 40) || '/file' || "
        "(i % 2000) || '.ts', printf('%040x', i), 'file', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds') "
        "FROM n;"
        "UPDATE write_ledger SET task_id_at_call = {1} WHERE rowid <= {2};",
        kLedgerRows, ledger_task_sql(), ledger_rows_per_task() * kPhases * kTasksPerPhase);
}

// One project's plan, its search index and the version history, with the services the program
// attaches and the post-commit effects it installs.
struct Plan {
    testing::TempFolder dir{"bench-plan-scale"};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    core::WorkerSet workers;

    Plan() {
        auto main = bench::open_migrated(dir / "kestrune.db", false);
        std::string sql = "BEGIN; INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'a big plan');";
        for (int p = 0; p < kPhases; ++p) sql += phase_rows_sql(p);
        sql += ledger_sql() + "COMMIT;";
        if (!main.execute_batch(sql) || !main.execute_batch("BEGIN;") ||
            !db::schema::reindex_project_search(main, "P") || !main.execute_batch("COMMIT; ANALYZE;")) {
            std::abort();
        }
        state->db = std::make_shared<db::DbMutex>(std::move(main), std::chrono::milliseconds(1));
        state->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(
            bench::open_migrated(dir / "kestrune.version.db", true)));
        state->app_data_dir = dir.path();
        app::attach_services(*state);
        if (!db::start_wal_checkpointer(workers, state->db) ||
            !services::markdown_export::start_phase_file_writer(workers, state->db, dir / ".kestrune",
                                                                state->phase_files) ||
            !integrations::digest::start_digest_rebuilder(workers, state->db, state->digest_rebuilds)) {
            std::abort();
        }
    }
    ~Plan() { workers.stop_all(std::chrono::seconds(10)); }

    // Puts a deleted phase back, with its tasks, their search entries and their ledger rows' links,
    // outside the timing.
    void restore_phase(int phase) {
        auto held = db::db_lock_guard(*state->db, "bench::restore_phase");
        const int rows_per_phase = ledger_rows_per_task() * kTasksPerPhase;
        const std::string relink =
            fmt::format("UPDATE write_ledger SET task_id_at_call = {} WHERE rowid > {} AND rowid <= {};",
                        ledger_task_sql(), phase * rows_per_phase, (phase + 1) * rows_per_phase);
        if (!held.guard->execute_batch("BEGIN;" + phase_rows_sql(phase) + relink) ||
            !db::schema::reindex_project_search(*held.guard, "P") || !held.guard->execute_batch("COMMIT;")) {
            std::abort();
        }
    }
};

Plan& plan() {
    static Plan made;
    return made;
}

void BM_PhaseDeleteAtScale(benchmark::State& state) {
    Plan& p = plan();
    logging::Capture capture;
    int runs = 0;
    for (auto _ : state) {
        auto removed = p.state->phases->remove(kHolder, plan_phase_id(0), kActor);
        if (!removed) return state.SkipWithError(removed.error().to_string().c_str());
        state.PauseTiming();
        p.restore_phase(0);
        ++runs;
        state.ResumeTiming();
    }
    state.counters["fts_warnings"] =
        static_cast<double>(capture.find("FTS remove_index failed post-commit").size()) / std::max(runs, 1);
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture, kHolder);
}
BENCHMARK(BM_PhaseDeleteAtScale)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

void BM_TaskReorderAtScale(benchmark::State& state) {
    Plan& p = plan();
    int round = 0;
    for (auto _ : state) {
        // Reversed one round, forward the next: every listed task changes its order each time.
        std::vector<services::tasks::TaskOrder> orders;
        for (int t = 0; t < kReorderedTasks; ++t) {
            const int order = round % 2 == 0 ? kReorderedTasks - t : t + 1;
            orders.push_back({plan_task_id(1, t), order});
        }
        ++round;
        auto reordered = p.state->tasks->reorder(kHolder, plan_phase_id(1), orders, kActor);
        if (!reordered) return state.SkipWithError(reordered.error().to_string().c_str());
    }
}
BENCHMARK(BM_TaskReorderAtScale)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(10));

void BM_TaskCreateAtScale(benchmark::State& state) {
    Plan& p = plan();
    logging::Capture capture;
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < kCreates; ++i) {
            services::tasks::NewTask task;
            task.phase_id = plan_phase_id(2 + i % (kPhases - 2));
            task.name = fmt::format("New task {}", i);
            task.spec = words(30, i);
            const auto start = std::chrono::steady_clock::now();
            auto created = p.state->tasks->create(kHolder, task, kActor);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!created) return state.SkipWithError(created.error().to_string().c_str());
            state.PauseTiming();
            std::this_thread::sleep_until(start + std::chrono::milliseconds(25));
            state.ResumeTiming();
        }
    }
    state.counters["p50_ms"] = bench::percentile(micros, 0.50) / 1000.0;
    state.counters["p99_ms"] = bench::percentile(micros, 0.99) / 1000.0;
    state.counters["writer_hold_ms"] = bench::longest_hold_ms(capture, "markdown_export::phase_files");
}
BENCHMARK(BM_TaskCreateAtScale)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
