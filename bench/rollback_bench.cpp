// A rollback of a large plan, as the rollback route runs it (both locks, the restore in one
// immediate transaction, the notices' project listings).
//   BM_RollbackLargePlan   10 projects x 4,000 tasks (40,000) with their phases, decisions, hooks, context
//                          nodes, edges and file mappings; before each run one phase per project
//                          (500 tasks) is deleted and 100 nodes are rewritten, so the restore both
//                          re-inserts and updates. Meanwhile a second connection to the same file
//                          writes a settings column once a millisecond, as a sync engine would.
// Counters: `longest_hold_ms` (the main lock's hold by the rollback, against the 2,000 ms hold
// warning), `other_write_wait_ms` (the longest wait of one write on the other connection, against
// its 5,000 ms busy timeout) and `other_write_refusals` ("database is locked" answers it got).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/version_schema.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "services/version/rollback.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using RollbackVersionDb = services::version::VersionDb;

const int kProjects = bench::sized(10, 2);
const int kTasksPerProject = bench::sized(4'000, 40);
constexpr int kPhasesPerProject = 8;
const int kNodesPerProject = bench::sized(200, 8);
const int kDecisionsPerProject = bench::sized(100, 4);
constexpr int kHooksPerProject = 10;
constexpr int kRewrittenNodes = 10;  // per project, before each run

std::string rollback_words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("word{} ", i * 7 % 113);
    return out;
}

std::string seed_sql() {
    const std::string spec = rollback_words(40);
    const std::string content = rollback_words(80);
    std::string sql = "BEGIN;";
    for (int p = 0; p < kProjects; ++p) {
        sql += fmt::format("INSERT INTO project (id, name, goal_statement, mcp_token, created_at) VALUES "
                           "('p{0}', 'Project {0}', 'goal {0}', 'token{0}', '2026-01-01T00:00:{0:02}.000Z');", p);
        for (int ph = 0; ph < kPhasesPerProject; ++ph) {
            sql += fmt::format("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('p{0}ph{1}', 'p{0}', "
                               "'Phase {1}', {1});", p, ph);
        }
        for (int t = 0; t < kTasksPerProject; ++t) {
            sql += fmt::format("INSERT INTO task (id, phase_id, name, spec, task_order) VALUES ('p{0}t{1}', "
                               "'p{0}ph{2}', 'Task {1}', '{3}', {1});", p, t, t % kPhasesPerProject, spec);
        }
        sql += fmt::format("UPDATE project SET active_task_id = 'p{0}t0' WHERE id = 'p{0}';", p);
        for (int d = 0; d < kDecisionsPerProject; ++d) {
            sql += fmt::format("INSERT INTO decision_log (id, project_id, task_id, decision, made_by) VALUES "
                               "('p{0}d{1}', 'p{0}', 'p{0}t{1}', 'decision {1}', 'user');", p, d);
        }
        for (int h = 0; h < kHooksPerProject; ++h) {
            sql += fmt::format("INSERT INTO hook (id, project_id, name, trigger_event, action) VALUES "
                               "('p{0}h{1}', 'p{0}', 'hook {1}', 'pre_tool_use', 'warn');", p, h);
        }
        for (int n = 0; n < kNodesPerProject; ++n) {
            sql += fmt::format("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
                               "('p{0}n{1}', 'p{0}', 'Node {1}', 'rule', 'project', '{2}');", p, n, content);
            if (n > 0) {
                sql += fmt::format("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship) VALUES "
                                   "('p{0}e{1}', 'p{0}n{1}', 'p{0}n{2}', 'related_to');", p, n, n - 1);
            }
            if (n % 2 == 0) {
                sql += fmt::format("INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES "
                                   "('p{0}m{1}', 'p{0}', 'src/{1}/**', 'p{0}n{1}');", p, n);
            }
        }
    }
    return sql + "COMMIT;";
}

// What changes between the snapshot and each rollback.
std::string drift_sql() {
    std::string sql = "BEGIN;";
    for (int p = 0; p < kProjects; ++p) {
        sql += fmt::format("DELETE FROM phase WHERE id = 'p{}ph7';", p);
        for (int n = 0; n < kRewrittenNodes; ++n) {
            sql += fmt::format("UPDATE context_node SET content = 'rewritten' WHERE id = 'p{}n{}';", p, n);
        }
    }
    return sql + "COMMIT;";
}

struct RollbackBenchDbs {
    testing::TempFolder dir{"bench-rollback"};
    std::shared_ptr<db::DbMutex> main;
    std::unique_ptr<RollbackVersionDb> version;
    std::int64_t snapshot_id = 0;

    RollbackBenchDbs() {
        auto conn = db::Connection::open(dir / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn) || !conn->execute_batch(seed_sql())) std::abort();
        // The search index holds every record, as the program's own writes leave it.
        for (int p = 0; p < kProjects; ++p) {
            if (!db::schema::reindex_project_search(*conn, fmt::format("p{}", p))) std::abort();
        }
        // Every hold over a millisecond is logged, so the capture sees the rollback's.
        main = std::make_shared<db::DbMutex>(std::move(*conn), std::chrono::milliseconds(1));
        auto version_conn = db::Connection::open(dir / "kestrune.version.db");
        if (!version_conn || !db::schema::migrate_version_db(*version_conn)) std::abort();
        version = std::make_unique<RollbackVersionDb>(std::make_unique<db::Connection>(std::move(*version_conn)));
        auto held = db::db_lock_guard(*main, "bench::snapshot");
        auto version_held = version->lock();
        auto id = services::snapshots::store_plan_snapshot(*held.guard, ***version_held, "milestone", std::string("bench"));
        if (!id) std::abort();
        snapshot_id = *id;
    }

    void drift() {
        auto held = db::db_lock_guard(*main, "bench::drift");
        if (!held.guard->execute_batch(drift_sql())) std::abort();
    }
};

RollbackBenchDbs& rollback_dbs() {
    static RollbackBenchDbs made;
    return made;
}

// A writer on its own connection, as a sync engine has: one small write a millisecond until told
// to stop, keeping the longest wait of a single write and the refusals.
class OtherWriter {
public:
    explicit OtherWriter(const std::filesystem::path& file) : thread_([this, file] { run(file); }) {}
    ~OtherWriter() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    double longest_wait_ms() const { return longest_wait_ms_; }
    int refusals() const { return refusals_; }

private:
    void run(const std::filesystem::path& file) {
        auto conn = db::Connection::open(file);  // the program's own busy timeout: 5 s
        if (!conn) std::abort();
        while (!stop_.load()) {
            const auto start = std::chrono::steady_clock::now();
            auto written = conn->execute("UPDATE project SET zerk_notify = 1 - zerk_notify WHERE id = 'p0'");
            const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
            longest_wait_ms_ = std::max(longest_wait_ms_, waited.count());
            if (!written) ++refusals_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> stop_{false};
    double longest_wait_ms_ = 0;
    int refusals_ = 0;
    std::thread thread_;
};

void BM_RollbackLargePlan(benchmark::State& state) {
    RollbackBenchDbs& d = rollback_dbs();
    logging::Capture capture;
    double longest_wait = 0;
    int refusals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        d.drift();
        OtherWriter writer(d.dir / "kestrune.db");
        state.ResumeTiming();
        auto done = services::version::rollback_to_snapshot(*d.main, *d.version, nullptr, d.snapshot_id);
        state.PauseTiming();
        writer.stop();
        longest_wait = std::max(longest_wait, writer.longest_wait_ms());
        refusals += writer.refusals();
        if (!done) state.SkipWithError(done.error().to_string().c_str());
        state.ResumeTiming();
    }
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture, services::version::kRollbackHolder);
    state.counters["other_write_wait_ms"] = longest_wait;
    state.counters["other_write_refusals"] = refusals;
    state.counters["tasks"] = kProjects * kTasksPerProject;
}
BENCHMARK(BM_RollbackLargePlan)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

}  // namespace
