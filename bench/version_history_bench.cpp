// The version history's reads and the automatic snapshot's capture, at the sizes a long-lived plan
// reaches.
//   BM_RecordEventsWithVerifiedOps   one record's history as the events route reads it: 10 000 events
//                                    of one context node carrying 1 001 distinct operation ids, listed
//                                    newest first, then the verified ones among those ids looked up in
//                                    the main database (three statements: 500, 500 and 1 ids)
//   BM_CapturePlanSnapshot           the automatic snapshot once due: the whole plan of 20 projects with
//                                    2 000 tasks each captured, written and stored while the main lock
//                                    is held. Counters: `body_bytes`, `longest_hold_ms`
//   BM_AutoSnapshotTriggeringWrite   the recorded change that makes the automatic snapshot due, at
//                                    the same 40 000 tasks: how long its due check keeps the write
//                                    (and the main lock) waiting. Argument 0: the snapshot taken
//                                    under the write's locks (no worker: how it was before); 1: fixed
//                                    there and stored by the worker. Counters: `write_wait_ms` (the
//                                    longest check), `stored_after_ms` (check to stored row)
//   BM_ListSnapshotsStreamed         the snapshot list route at 200 snapshots of the 40 000-task
//                                    plan, read to its end while the history is written beside it
//   BM_ListSnapshotsWhole            the list as it was answered before, whole, on the newest 10
//                                    (the details above each benchmark)
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/project_history.hpp"
#include "db/queries/spec_events.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/schema/version_schema.hpp"
#include "lock_hold_db.hpp"
#include "process_memory.hpp"
#include "api/records/version_responses.hpp"
#include "api/local_token.hpp"
#include "api/request.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"
#include "app/app_state.hpp"
#include "core/worker.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "services/snapshots/snapshot_taker.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"
#include "smoke.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace kestrune;

const int kRecordEvents = bench::sized(10'000, 200);
const int kDistinctOps = bench::sized(1'001, 21);
const int kProjects = bench::sized(20, 2);
const int kTasksPerProject = bench::sized(2'000, 40);
const int kListedSnapshots = bench::sized(200, 3);
constexpr int kPhasesPerProject = 10;
constexpr int kNodesPerProject = 40;

void must(const Result<void>& done) {
    if (!done) std::abort();
}

db::Connection open_version_db(const std::filesystem::path& file) {
    auto conn = db::Connection::open(file);
    if (!conn || !db::schema::migrate_version_db(*conn)) std::abort();
    return std::move(*conn);
}

// `projects` projects (the first is the lock-hold database's "P"), each with phases, `tasks` tasks
// with realistic text, decisions, hooks, context nodes with edges between neighbours, and mappings.
void seed_plan(db::Connection& conn, int projects, int tasks) {
    std::string sql = "BEGIN;";
    for (int p = 0; p < projects; ++p) {
        const std::string project = p == 0 ? "P" : fmt::format("P{}", p);
        if (p > 0) {
            sql += fmt::format("INSERT INTO project (id, name, goal_statement, description, tech_stack, constraints) "
                               "VALUES ('{0}', 'Project {0}', 'Ship the billing service', 'A service with a board', "
                               "'[\"rust\",\"sqlite\"]', '[\"No network calls in tests\"]');",
                               project);
        }
        sql += fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
            "INSERT INTO phase (id, project_id, name, phase_order, description, deliverables) "
            "SELECT '{0}-ph' || i, '{0}', 'Phase ' || i, i, 'Deliver the part ' || i || ' of the plan', "
            "'[\"api\",\"docs\"]' FROM n;",
            project, kPhasesPerProject);
        sql += fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
            "INSERT INTO task (id, phase_id, name, status, spec, acceptance_criteria, constraints, task_order) "
            "SELECT '{0}-t' || i, '{0}-ph' || (i % {2}), 'Task ' || i || ': wire the invoice export', "
            "CASE i % 3 WHEN 0 THEN 'backlog' WHEN 1 THEN 'in_progress' ELSE 'done' END, "
            "'Read the invoices of the period, total them per customer and write the CSV the accountant imports. "
            "Keep the column order of the old export.', 'The CSV matches the fixture byte for byte.', "
            "'[\"no new dependency\"]', i FROM n;",
            project, tasks, kPhasesPerProject);
        sql += fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 50) "
            "INSERT INTO decision_log (id, project_id, decision, rationale, made_by) "
            "SELECT '{0}-d' || i, '{0}', 'Use SQLite for the ledger ' || i, 'One file, no server to run.', 'user' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 5) "
            "INSERT INTO hook (id, project_id, name, trigger_event, action) "
            "SELECT '{0}-h' || i, '{0}', 'Hook ' || i, 'stop', 'warn' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
            "INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, active) "
            "SELECT '{0}-n' || i, '{0}', 'Rule ' || i, 'rule', 'domain', 'billing', "
            "'Invoices are immutable once sent; corrections are credit notes that name the invoice.', i % 7 <> 0 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1} - 1) "
            "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship) "
            "SELECT '{0}-e' || i, '{0}-n' || i, '{0}-n' || (i + 1), 'depends_on' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
            "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) "
            "SELECT '{0}-m' || i, '{0}', 'src/billing/' || i || '/**', '{0}-n' || i FROM n;",
            project, kNodesPerProject);
    }
    sql += "COMMIT;";
    must(conn.execute_batch(sql));
}

// ---- one record's events and their verified operations ----

struct RecordEventsDbs {
    testing::TempFolder dir{"bench-record-events"};
    std::shared_ptr<db::DbMutex> main = bench::open_lock_hold_db(dir / "kestrune.db");
    db::Connection version = open_version_db(dir / "kestrune.version.db");

    RecordEventsDbs() {
        std::string main_sql = "BEGIN;";
        for (int op = 0; op < kDistinctOps; ++op) {
            // Every other operation came from another member's device and passed verification.
            main_sql += fmt::format(
                "INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor, verified_at) "
                "VALUES ('dev{0}:{1}', 'P', 'dev{0}', {1}, 'update', 'context_node', 'n1', 'user', {2});",
                op % 2, op, op % 2 == 1 ? "'2026-01-01T00:00:00.000Z'" : "NULL");
        }
        main_sql += "COMMIT;";
        {
            auto held = db::db_lock_guard(*main, "bench::seed");
            must(held.guard->execute_batch(main_sql));
        }
        std::string version_sql = "BEGIN;";
        for (int e = 0; e < kRecordEvents; ++e) {
            const int op = e % kDistinctOps;
            version_sql += fmt::format(
                "INSERT INTO spec_event (entity_type, entity_id, event_type, field_changed, old_value, new_value, "
                "actor, op_id) VALUES ('context_node', 'n1', 'update', 'content', 'Invoices are immutable.', "
                "'Invoices are immutable once sent.', 'user', 'dev{}:{}');",
                op % 2, op);
        }
        // Other records' events, which the entity index must step over.
        for (int e = 0; e < kRecordEvents; ++e) {
            version_sql += fmt::format(
                "INSERT INTO spec_event (entity_type, entity_id, event_type, actor) VALUES ('task', 't{}', 'update', "
                "'agent');",
                e % 500);
        }
        version_sql += "COMMIT;";
        must(version.execute_batch(version_sql));
    }
};

void BM_RecordEventsWithVerifiedOps(benchmark::State& state) {
    RecordEventsDbs dbs;
    std::size_t verified = 0;
    std::size_t ops = 0;
    for (auto _ : state) {
        auto events = db::queries::list_entity_spec_events(dbs.version, "context_node", "n1", std::nullopt);
        if (!events || static_cast<int>(events->size()) != kRecordEvents) return state.SkipWithError("list failed");
        std::set<std::string> op_ids;
        for (const auto& event : *events) {
            if (event.op_id) op_ids.insert(*event.op_id);
        }
        auto held = db::db_lock_guard(*dbs.main, "bench::verified_op_ids");
        auto found = db::queries::verified_op_ids(*held.guard, op_ids);
        if (!found) return state.SkipWithError("verified lookup failed");
        ops = op_ids.size();
        verified = found->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = kRecordEvents;
    state.counters["op_ids"] = static_cast<double>(ops);
    state.counters["verified"] = static_cast<double>(verified);
}
BENCHMARK(BM_RecordEventsWithVerifiedOps)->Unit(benchmark::kMillisecond);

// ---- the automatic snapshot's capture ----

void BM_CapturePlanSnapshot(benchmark::State& state) {
    testing::TempFolder dir{"bench-capture"};
    auto main = bench::open_lock_hold_db(dir / "kestrune.db");
    {
        auto held = db::db_lock_guard(*main, "bench::seed");
        seed_plan(*held.guard, kProjects, kTasksPerProject);
    }
    db::Connection version = open_version_db(dir / "kestrune.version.db");
    logging::Capture capture;
    for (auto _ : state) {
        auto held = db::db_lock_guard(*main, "bench::auto_snapshot");
        auto stored = services::snapshots::store_plan_snapshot(*held.guard, version, "auto", std::nullopt);
        if (!stored) return state.SkipWithError("capture failed");
    }
    auto body = version.query_value("SELECT length(CAST(project_state AS BLOB)) FROM spec_snapshot ORDER BY id DESC LIMIT 1");
    state.counters["body_bytes"] = body && *body ? static_cast<double>(std::get<std::int64_t>(**body)) : -1;
    state.counters["tasks"] = kProjects * kTasksPerProject;
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture, "bench::auto_snapshot");
}
BENCHMARK(BM_CapturePlanSnapshot)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

// ---- the write that makes the automatic snapshot due ----

void BM_AutoSnapshotTriggeringWrite(benchmark::State& state) {
    const bool worker = state.range(0) == 1;
    testing::TempFolder dir{"bench-auto-trigger"};
    auto main = bench::open_lock_hold_db(dir / "kestrune.db");
    {
        auto held = db::db_lock_guard(*main, "bench::seed");
        seed_plan(*held.guard, kProjects, kTasksPerProject);
    }
    services::snapshots::VersionDb version(std::make_unique<db::Connection>(open_version_db(dir / "kestrune.version.db")));
    core::WorkerSet workers;
    services::snapshots::SnapshotTaker taker(&version, nullptr);
    if (worker && !taker.start(workers)) return state.SkipWithError("worker did not start");
    auto stored_rows = [&] {
        auto guard = version.lock();
        auto count = (**guard)->query_value("SELECT COUNT(*) FROM spec_snapshot");
        return count && *count ? std::get<std::int64_t>(**count) : -1;
    };
    double longest_wait = 0;
    double longest_stored_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t before = stored_rows();
        {
            auto guard = version.lock();
            for (int e = 0; e < 50; ++e) {
                if (!(**guard)->execute("INSERT INTO spec_event (entity_type, entity_id, event_type, actor) "
                                        "VALUES ('task', 'P-t1', 'update', 'user')")) {
                    return state.SkipWithError("event insert failed");
                }
            }
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            auto held = db::db_lock_guard(*main, "bench::triggering_write");
            auto guard = version.lock();
            if (!taker.auto_snapshot_if_due(*held.guard, ***guard)) return state.SkipWithError("due check failed");
        }
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        while (stored_rows() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::chrono::duration<double, std::milli> stored_after = std::chrono::steady_clock::now() - start;
        longest_wait = std::max(longest_wait, waited.count());
        longest_stored_after = std::max(longest_stored_after, stored_after.count());
        // The next iteration's events come after this snapshot's millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    workers.stop_all(std::chrono::seconds(30));
    state.counters["tasks"] = kProjects * kTasksPerProject;
    state.counters["write_wait_ms"] = longest_wait;
    state.counters["stored_after_ms"] = longest_stored_after;
}
BENCHMARK(BM_AutoSnapshotTriggeringWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

// ---- listing every snapshot ----

// Bytes the heap has handed out and not taken back (small blocks and mapped ones).
double heap_in_use_bytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// 200 snapshots of the 40 000-task plan (about 4 GB), stored once for both list benchmarks.
struct ListedSnapshots {
    testing::TempFolder dir{"bench-list-snapshots"};
    std::filesystem::path file = dir / "kestrune.version.db";
    std::size_t body_bytes = 0;

    ListedSnapshots() {
        auto main = bench::open_lock_hold_db(dir / "kestrune.db");
        db::Connection version = open_version_db(file);
        auto held = db::db_lock_guard(*main, "bench::seed");
        seed_plan(*held.guard, kProjects, kTasksPerProject);
        auto body = services::snapshots::capture_plan_body(*held.guard);
        if (!body) std::abort();
        body_bytes = body->size();
        must(version.execute_batch("BEGIN;"));
        if (!db::queries::insert_spec_snapshot(version, *body, "auto", std::string("auto: event threshold reached"))) {
            std::abort();
        }
        for (int s = 1; s < kListedSnapshots; ++s) {
            if (!version.execute("INSERT INTO spec_snapshot (project_state, trigger, label) "
                                 "SELECT project_state, trigger, label FROM spec_snapshot WHERE id = 1")) {
                std::abort();
            }
        }
        must(version.execute_batch("COMMIT;"));
    }
};

ListedSnapshots& listed_snapshots() {
    static ListedSnapshots made;
    return made;
}

// A writer of the version history beside the list, as every recorded change is: one event a
// millisecond, each under the version database's mutex, keeping the longest wait for it.
class HistoryWriter {
public:
    explicit HistoryWriter(services::snapshots::VersionDb& version) : thread_([this, &version] { run(version); }) {}
    ~HistoryWriter() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    double longest_wait_ms() const { return longest_wait_ms_; }

private:
    void run(services::snapshots::VersionDb& version) {
        while (!stop_.load()) {
            const auto start = std::chrono::steady_clock::now();
            {
                auto guard = version.lock();
                const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
                longest_wait_ms_ = std::max(longest_wait_ms_, waited.count());
                (void)(**guard)->execute("INSERT INTO spec_event (entity_type, entity_id, event_type, actor) "
                                         "VALUES ('task', 'P-t1', 'update', 'user')");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> stop_{false};
    double longest_wait_ms_ = 0;
    std::thread thread_;
};

// The route as the page calls it: GET /version/snapshots answered as a stream and read to its end.
// Counters: `bodies_bytes`, `peak_rss_growth_mb`, `writer_wait_ms` (the history writer's longest
// wait for the version mutex during the list).
void BM_ListSnapshotsStreamed(benchmark::State& state) {
    ListedSnapshots& listed = listed_snapshots();
    auto app = std::make_shared<app::AppState>();
    app->local_api_token = std::string(64, 'a');
    app->ui_capability = std::string(64, 'c');
    app->db = bench::open_lock_hold_db(listed.dir / "route-main.db");
    app->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(open_version_db(listed.file)));
    app::attach_services(*app);
    const api::Router router = api::build_router(app);
    double bodies_bytes = 0;
    double writer_wait = 0;
    long peak_growth_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        bench::reset_peak_rss();
        const long before = bench::status_kib("VmRSS:");
        HistoryWriter writer(*app->version_db);
        state.ResumeTiming();
        api::Request request;
        request.http.method = "GET";
        request.http.target = "/api/v1/internal/version/snapshots";
        request.http.path = request.http.target;
        request.http.headers.add(std::string(api::kLocalTokenHeader), app->local_api_token);
        request.http.headers.add(std::string(api::kUiCapabilityHeader), app->ui_capability);
        api::Outcome outcome = router.handle(request);
        const auto* response = std::get_if<api::Response>(&outcome);
        if (!response || response->status() != 200 || !response->http.stream) {
            return state.SkipWithError("the snapshot list did not stream");
        }
        std::size_t bytes = 0;
        bool closed = false;
        while (!closed) {
            for (const auto& chunk : response->http.stream->drain(closed)) bytes += chunk.size();
            if (!closed) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        writer.stop();
        writer_wait = std::max(writer_wait, writer.longest_wait_ms());
        peak_growth_kib = std::max(peak_growth_kib, bench::status_kib("VmHWM:") - before);
        bodies_bytes = static_cast<double>(bytes);
        state.ResumeTiming();
    }
    state.counters["snapshots"] = kListedSnapshots;
    state.counters["tasks"] = kProjects * kTasksPerProject;
    state.counters["bodies_bytes"] = bodies_bytes;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(peak_growth_kib) / 1024.0;
    state.counters["writer_wait_ms"] = writer_wait;
}
BENCHMARK(BM_ListSnapshotsStreamed)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(2));

// How the list was answered before it streamed: every row read and written out whole under the
// version mutex. Run on the newest `kWholeListed` snapshots only (10 of the 200: the whole list
// would need over 8 GB); memory and hold grow in proportion. Counters: `held_mb` (heap in use at
// the answer), `mutex_hold_ms`.
const int kWholeListed = bench::sized(10, 2);

void BM_ListSnapshotsWhole(benchmark::State& state) {
    ListedSnapshots& listed = listed_snapshots();
    db::Connection version = open_version_db(listed.file);
    double held_bytes = 0;
    double hold_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const double heap_before = heap_in_use_bytes();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto rows = version.prepare("SELECT id, timestamp, project_state, trigger, label FROM spec_snapshot "
                                    "ORDER BY id DESC LIMIT ?1");
        if (!rows) return state.SkipWithError("prepare failed");
        rows->bind_all(kWholeListed);
        std::vector<db::queries::SpecSnapshot> snapshots;
        for (;;) {
            auto row = rows->step();
            if (!row) return state.SkipWithError("list failed");
            if (!*row) break;
            snapshots.push_back({rows->column_int64(0), rows->column_text(1), rows->column_text(2),
                                 rows->column_text(3), std::nullopt});
        }
        util::json::Writer writer;
        writer.begin_array();
        for (const auto& snapshot : snapshots) api::records::serialize_spec_snapshot(writer, snapshot);
        writer.end_array();
        std::string answer = writer.take();
        const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        hold_ms = std::max(hold_ms, held.count());
        held_bytes = std::max(held_bytes, heap_in_use_bytes() - heap_before);
        benchmark::DoNotOptimize(answer.data());
        state.ResumeTiming();
    }
    state.counters["snapshots"] = kWholeListed;
    state.counters["held_mb"] = held_bytes / (1024.0 * 1024.0);
    state.counters["mutex_hold_ms"] = hold_ms;
}
BENCHMARK(BM_ListSnapshotsWhole)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(2));

}  // namespace
