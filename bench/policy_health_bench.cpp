// Policy health of a busy project: 1,000 interruptions decided in the last 30 days (a third
// dismissed, a fifth judged on plan, every receipt's justification holding agent answers), 500
// older decisions outside the window and 40 judged canaries. One iteration is one whole answer as
// the route computes it, under the database lock. Reported: the mean, and `p99_ms` over the
// iterations (the lock is held for all of it).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/policy/health.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

// Row i is decided i * 40 minutes before kNow. With 1,000 rows the oldest lies 40,000 minutes
// back, at 2026-02-04T17:20, still inside the 30 days. The window ends at 1,080 rows (43,200
// minutes), so a larger count needs a shorter step.
const std::int64_t kAlerts = bench::sized<std::int64_t>(1'000, 5);
// A fixed clock, so the window does not depend on the day the benchmark runs. The ledger insert
// repeats this instant as a literal; the two must change together.
constexpr const char* kNow = "2026-03-04T12:00:00.000Z";


// Receipts r<i>: the first `alerts` decided within the 30 days before kNow, the next half as many
// decided two months earlier.
std::string health_rows(std::int64_t alerts) {
    // Doubled braces are literal JSON braces to fmt; only {0} is filled in. `{0} + {0} / 2` is
    // integer arithmetic in SQLite: 1,000 gives 1,500 receipts, 5 gives 7. Dismissals and verdicts
    // run over the first {0} receipts only, so they belong to decisions in the window; receipts
    // divisible by 15 have both. The canary day `1 + i % 28` stays between 1 and 28, valid in
    // February.
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "INSERT INTO task (id, phase_id, name, status, created_at) VALUES ('t', 'PH', 'T', 'review', "
        "'2026-01-01T00:00:00.000Z');"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0} + {0} / 2) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
        "SELECT 'r' || i, 't', 'P', 'review', '2026-01-01T00:00:00.000Z', 'j', 'h' || i, '[]', '{{}}', '[]', '[]', "
        "'[]', '{{}}', 'review' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0} + {0} / 2) "
        "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, "
        "justification_json) SELECT 'r' || i, 'P', 0.5, CASE WHEN i % 7 = 0 THEN 'bypass_alert' ELSE 'alert' END, 0, "
        "'2026-02-02T00:00:00.000Z', "
        "CASE WHEN i <= {0} THEN strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-03-04T12:00:00', printf('-%d minutes', i * 40)) "
        "ELSE '2026-01-02T00:00:00.000Z' END, "
        "'{{\"asked_agent\":true,\"justification\":{{\"files\":{{\"src/a.rs\":{{\"answer\":\"criterion\","
        "\"asked_at\":\"2026-03-03T10:00:00.000Z\",\"credits\":0.5}}}}}}}}' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_dismissal (receipt_id, created_at) SELECT 'r' || i, '2026-03-04T00:00:00.000Z' FROM k "
        "WHERE i % 3 = 0;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) SELECT 'v' || i, 'r' || i, 'on_plan', "
        "'2026-03-04T00:00:00.000Z' FROM k WHERE i % 5 = 0;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40) "
        "INSERT INTO canary (id, project_id, receipt_id, kind, zerk_p, process_hit, created_at) "
        "SELECT 'c' || i, 'P', 'r1', CASE WHEN i % 2 = 0 THEN 'positive' ELSE 'negative' END, (i % 10) / 10.0, "
        "i % 3 = 0, printf('2026-02-%02dT00:00:00.000Z', 1 + i % 28) FROM k;",
        alerts);
}

void BM_PolicyHealth(benchmark::State& state) {
    // Declared before `db`, so it is destroyed after the connection to the file inside it.
    testing::TempFolder folder{"policy-health-bench"};
    std::shared_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        // One transaction around the whole fill; otherwise SQLite would commit each insert on its
        // own.
        bench::must_succeed(conn->execute_batch("BEGIN;"));
        bench::must_succeed(conn->execute_batch(health_rows(kAlerts)));
        bench::must_succeed(conn->execute_batch("COMMIT;"));
        db = std::make_shared<db::DbMutex>(std::move(*conn));
    }
    std::vector<double> millis;
    std::int64_t counted = 0;
    for (auto _ : state) {
        // The benchmark library reports a mean for the run, so the percentile needs its own sample
        // per iteration. The clock is read before push_back runs, which keeps the vector's growth
        // out of the samples.
        const auto start = std::chrono::steady_clock::now();
        auto health = services::policy::policy_health_for(db, "bench::policy_health", "P", kNow);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!health) {
            state.SkipWithError(health.error().to_string().c_str());
            return;
        }
        counted = health->dismissals.n;
    }
    std::sort(millis.begin(), millis.end());
    // After the sort, 100 samples give index 99, the slowest one; 200 give index 198. With no
    // samples `size() - 1` wraps to the largest value, the minimum is 0, and the empty check below
    // prevents the read.
    const std::size_t at = std::min(millis.size() - 1, static_cast<std::size_t>(millis.size() * 0.99));
    state.counters["window_rows"] = static_cast<double>(counted);
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[at];
}

// The count is fixed rather than chosen by the library, because it decides which sample `p99_ms`
// picks.
BENCHMARK(BM_PolicyHealth)->Iterations(kestrune::bench::iterations(100))->Unit(benchmark::kMillisecond);

}  // namespace
