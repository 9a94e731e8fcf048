// The receipt metrics of a large project: 2,000 tickets with 10,000 receipts (five builds each),
// every newest receipt judged or not, half of all receipts with a verdict. One iteration is one
// whole document as the route computes it, all in one hold of the main lock (every receipt in
// memory, one policy decision each). Reported: the mean, and `p99_ms` over the iterations.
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
#include "services/board/metrics.hpp"
#include "smoke.hpp"
#include "util/time.hpp"

namespace {

using namespace kestrune;

// With kBuilds this makes 2,000 * 5 = 10,000 receipts at the full size and 4 * 5 = 20 at the small
// one.
const std::int64_t kTasks = bench::sized<std::int64_t>(2'000, 4);
// Must stay between 1 and 9: the SQL puts the build number straight after '2026-03-0', so a tenth
// build would give the malformed day '010'.
constexpr std::int64_t kBuilds = 5;

// The SQL passes through fmt, so {0} is the task count, {1} the builds per task, and doubled
// braces come out as single ones; the %d marks are left for SQLite's printf. Check rows go to the
// newest build alone: tasks 2 and 4 get 'on_plan', task 1 an error without a verdict, task 3 no
// row. Verdicts need i + n even, so task 1 has them on builds 1, 3 and 5 (all 'off_plan') and task
// 2 on builds 2 and 4 ('on_plan'), which is 5 of every 10 receipts.
std::string metric_rows(std::int64_t tasks) {
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO task (id, phase_id, name, status, created_at) SELECT 't' || i, 'PH', 'Task ' || i, 'review', "
        "'2026-03-01T09:00:00.000Z' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "b(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM b WHERE n < {1}) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "SELECT printf('r%d_%d', i, n), 't' || i, 'P', 'review', printf('2026-03-0%dT10:%02d:00.000Z', n, i % 60), "
        "'local', printf('h%d_%d', i, n), '[]', '[]', printf('[\"src/m%d.rs\"]', i), '[]', '{{}}', "
        "'{{\"sessions\":1,\"touches\":0,\"change_events\":1,\"commits\":0,\"claims\":false}}', "
        "CASE WHEN i % 3 = 0 THEN 'clean' ELSE 'review' END, "
        "'{{\"this_ticket\":[],\"vcs_count\":0,\"other\":[],\"unverified\":[]}}' FROM k, b;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, error, checked_at) "
        "SELECT printf('r%d_{1}', i), CASE WHEN i % 2 = 0 THEN 'on_plan' END, 0.2, '{{}}', "
        "CASE WHEN i % 4 = 1 THEN 'TRANSPORT' END, '2026-03-06T12:00:00.000Z' FROM k WHERE i % 4 <> 3;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "b(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM b WHERE n < {1}) "
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) "
        "SELECT printf('v%d_%d', i, n), printf('r%d_%d', i, n), CASE WHEN n % 2 = 0 THEN 'on_plan' ELSE 'off_plan' END, "
        "printf('2026-03-0%dT11:00:00.000Z', n) FROM k, b WHERE (i + n) % 2 = 0;",
        tasks, kBuilds);
}

void BM_ReceiptMetrics(benchmark::State& state) {
    testing::TempFolder folder{"receipt-metrics-bench"};
    // Declared after the folder and so destroyed before it: the connection goes first, then the
    // folder that holds its file.
    std::unique_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        // One transaction spares a commit for each seed statement, and || stops at the first one
        // that fails.
        if (!conn->execute_batch("BEGIN;") || !conn->execute_batch(metric_rows(kTasks)) ||
            !conn->execute_batch("COMMIT;")) {
            std::abort();
        }
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
    // A fixed instant keeps the receipts' ages equal in every run: builds 1 to 5 lie between 14
    // and 19 days back.
    const auto now = *util::time::parse_rfc3339("2026-03-20T00:00:00.000Z");
    std::vector<double> millis;
    std::uint64_t built = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto metrics = services::board::metrics_for(*db, "P", now);
        // The sample is taken before the result is checked, so it covers the call alone.
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!metrics) {
            state.SkipWithError(metrics.error().to_string().c_str());
            return;
        }
        built = metrics->built;
    }
    std::sort(millis.begin(), millis.end());
    // With 20 samples, 20 * 0.99 = 19.8 becomes index 19, the slowest run. With none, size() - 1
    // wraps to a huge number, min picks 0, and the empty() test below prevents the read.
    const std::size_t at = std::min(millis.size() - 1, static_cast<std::size_t>(millis.size() * 0.99));
    state.counters["receipts"] = static_cast<double>(built);
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[at];
}

// A fixed count also keeps the library from calling the function repeatedly to find one, which
// would seed a new database each time.
BENCHMARK(BM_ReceiptMetrics)->Iterations(kestrune::bench::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
