// An agent's report with claims, end to end below HTTP: the claims checked (200 files touched, 50
// out of scope), the report stored through the local-write road with its waiting claims, the
// declared deltas recorded and the receipt built and stored with the claims, which is what the
// agent's call waits for. The ticket's session touched the 200 files (plus 50 lock files and
// manifests it admits as out of scope). Each run files a new report with different notes, so each
// stores a new receipt version. p50/p99 of the whole path.
//
// And spec authorship at 100,000 sync_op rows: the ticket's create and update operations are read
// newest first through the (entity, entity_id, created_at) index; the ticket has 50 of them among
// 100,000 rows of other entities.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/receipt/authorship.hpp"
#include "services/receipt/run.hpp"
#include "services/task_reports/claims_receipt.hpp"
#include "services/task_reports/task_reports.hpp"
#include "smoke.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"
#include "sync_bench_db.hpp"

namespace {

namespace reports = kestrune::services::task_reports;
namespace receipt = kestrune::services::receipt;

const int kFiles = 200;
const int kOutOfScope = 50;
const int kRuns = kestrune::bench::sized(50, 2);
const int kSyncOps = kestrune::bench::sized(100000, 500);
constexpr const char* kHolder = "bench::task_report";

std::string seed_touches() {
    std::string sql =
        "BEGIN; UPDATE task SET status = 'in_progress', created_at = '2030-01-01T00:00:00.000Z' WHERE id = 't0_0';"
        "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) "
        "VALUES ('S', 'P', 'claude', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z');"
        "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
        "VALUES ('i', 'P', 't0_0', 'S', 'work', 'declare_intent', '2030-01-01T00:00:01.000Z');";
    for (int i = 0; i < kFiles + kOutOfScope; ++i) {
        const std::string path =
            i < kFiles ? fmt::format("src/mod{}/file{}.rs", i % 20, i) : fmt::format("pkg{}/package-lock.json", i);
        sql += fmt::format(
            "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES ('st{}', 'S', 'P', '{}', "
            "'Edit', '2030-01-01T00:00:02.000Z');",
            i, path);
    }
    return sql + "COMMIT;";
}

reports::AgentClaims claims(int run) {
    reports::AgentClaims claims;
    for (int i = 0; i < kFiles; ++i) claims.files_touched.push_back(fmt::format("src/mod{}/file{}.rs", i % 20, i));
    for (int i = kFiles; i < kFiles + kOutOfScope; ++i) claims.out_of_scope.push_back(fmt::format("pkg{}/package-lock.json", i));
    claims.acceptance_evidence.push_back({"the parser reads every file", "covered by the tests of src/mod1"});
    claims.notes = fmt::format("run {}", run);
    return claims;
}

void BM_TaskReportWith200FilesTouched(benchmark::State& state) {
    auto dbs = kestrune::bench::open_sync_bench_databases("FULL", 1, 1);
    if (!dbs.main.execute_batch(seed_touches())) return state.SkipWithError("seed failed");
    auto db = std::make_shared<kestrune::db::DbMutex>(std::move(dbs.main));
    kestrune::sync::LocalWriteRoad::VersionDb version(std::make_unique<kestrune::db::Connection>(std::move(dbs.version)));
    auto events = std::make_shared<kestrune::sync::EntityEvents>();
    auto road = std::make_shared<const kestrune::sync::LocalWriteRoad>(events, &version, dbs.dir.path());
    reports::TaskReportService service(db, road);
    receipt::ReceiptBuildContext context{db, nullptr, &version, dbs.dir.path(), events};

    std::vector<double> samples;
    samples.reserve(kRuns);
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            auto checked = reports::validate_agent_claims(claims(run));
            if (!checked) return state.SkipWithError(checked.error().to_string().c_str());
            reports::NewReport report{"t0_0", {"d", "p", "a", std::nullopt, "c", "f", "YES"}, std::string("S"), *checked};
            auto stored = service.create(kHolder, report);
            if (!stored) return state.SkipWithError(stored.error().to_string().c_str());
            const auto built = reports::run_claims_receipt(context, {stored->project_id, "t0_0", *checked});
            samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!built.built) return state.SkipWithError("the receipt build failed");
        }
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_TaskReportWith200FilesTouched)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpecAuthorshipAt100kSyncOps(benchmark::State& state) {
    auto dbs = kestrune::bench::open_sync_bench_databases("NORMAL", 1, 1);
    std::string sql = fmt::format(
        "BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, created_at) "
        "SELECT 'd:' || i, 'P', 'd', i, CASE i % 3 WHEN 0 THEN 'phase' ELSE 'task' END, 'other' || (i % 5000), "
        "CASE WHEN i % 50 = 0 THEN 'create' ELSE 'update' END, '{{\"patch\":{{\"status\":\"review\"}}}}', 'agent', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2030-01-01', '+' || i || ' seconds') FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 50) "
        "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, created_at) "
        "SELECT 'e:' || i, 'P', 'e', i, 'task', 't0_0', CASE i WHEN 1 THEN 'create' ELSE 'update' END, "
        "'{{\"patch\":{{\"status\":\"review\"}}}}', 'agent', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2030-01-02', '+' || i || ' seconds') FROM k; COMMIT;",
        kSyncOps);
    if (!dbs.main.execute_batch(sql)) return state.SkipWithError("seed failed");
    for (auto _ : state) {
        // The status-only updates are looked through: the create decides, after all 50 are read.
        auto human = receipt::spec_authorship(dbs.main, "P", {"t0_0", "2030-01-01T00:00:00.000Z"});
        if (!human) return state.SkipWithError(human.error().to_string().c_str());
        benchmark::DoNotOptimize(*human);
    }
}
BENCHMARK(BM_SpecAuthorshipAt100kSyncOps)->Unit(benchmark::kMicrosecond);

}  // namespace
