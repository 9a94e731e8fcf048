// The digest route's body over a project of 10,000 receipts on 1,000 tickets, every receipt
// decided this week and reporting the same content committed under another ticket, plus 500
// declared risky deltas. The body holds the main database lock for its whole run, so the time per
// iteration is the lock hold. Aim: under 100 ms.
//   BM_PolicyDigest/shape:0   quiet week: the entries are unsampled or judged annotate entries and
//                             the receipts were built last week, so no source lists anything and
//                             every source reads to its end (the worst case)
//   BM_PolicyDigest/shape:1   busy week: every entry is on the digest rung, the 50 newest fill the
//                             list and the other sources stop at once
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/policy/digest.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const std::int64_t kReceipts = bench::sized<std::int64_t>(10'000, 40);
const std::int64_t kTickets = bench::sized<std::int64_t>(1'000, 4);
const std::int64_t kTriggers = bench::sized<std::int64_t>(500, 4);

constexpr const char* kNow = "2026-03-04T12:00:00.000Z";

std::string project_rows(bool busy) {
    const char* built_at = busy ? "2026-03-03T10:00:00.000Z" : "2026-02-27T10:00:00.000Z";
    const char* rung = busy ? "digest" : "annotate";
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {1} - 1) "
        "INSERT INTO task (id, phase_id, name, status) SELECT 't' || i, 'PH', 'Ticket ' || i, 'review' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {0} - 1) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
        "SELECT 'r' || i, 't' || (i % {1}), 'P', 'review', '{3}', 'j', 'h' || i, '[]', '{{}}', '[]', "
        "printf('[{{\"evidence\":[\"src/f%d.rs\",\"t%d\"],\"fact\":\"same content committed under Ticket %d trailer "
        "this phase\"}}]', i, (i + 1) % {1}, (i + 1) % {1}), '[]', '{{}}', 'review' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {0} - 1) "
        "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, justification_json) "
        "SELECT 'r' || i, 'P', 0.1, '{4}', '2026-03-02T00:00:00.000Z', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-03-03T00:00:00.000Z', '+' || i || ' seconds'), "
        "'{{\"asked_agent\":false,\"bypass_at\":null,\"reader\":false,\"reason\":\"no_file_flagged\"}}' FROM k;"
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) "
        "SELECT 'v' || receipt_id, receipt_id, 'on_plan', '2026-03-03T23:00:00.000Z' FROM policy_ledger;"
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {2} - 1) "
        "INSERT INTO hook_trigger (id, project_id, session_id, task_id_at_call, kind, path, ts) "
        "SELECT 'h' || i, 'P', 'S', 't' || (i % {1}), 'declared_risky_delta', 'p' || i, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-02-20T00:00:00.000Z', '+' || i || ' minutes') FROM k;",
        kReceipts, kTickets, kTriggers, built_at, rung);
}

std::shared_ptr<db::DbMutex> open_project(const testing::TempFolder& folder, bool busy) {
    auto conn = db::Connection::open(folder / "kestrune.db");
    if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
    for (const std::string& sql : {std::string("BEGIN;"), project_rows(busy), std::string("COMMIT;")}) {
        if (auto done = conn->execute_batch(sql); !done) {
            fmt::print(stderr, "{}\n", done.error().to_string());
            std::abort();
        }
    }
    return std::make_shared<db::DbMutex>(std::move(*conn));
}

void BM_PolicyDigest(benchmark::State& state) {
    testing::TempFolder folder("policy-digest-bench");
    const bool busy = state.range(0) == 1;
    auto db = open_project(folder, busy);
    std::size_t items = 0;
    for (auto _ : state) {
        auto digest = services::policy::digest_for(db, "P", kNow);
        if (!digest) {
            state.SkipWithError(digest.error().to_string().c_str());
            return;
        }
        items = digest->items.size();
    }
    state.counters["receipts"] = static_cast<double>(kReceipts);
    state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(BM_PolicyDigest)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
