// The receipt board of a large project: 1,000 tickets with 5,000 receipts (five versions each),
// the newest of each judged in several ways (answered, pending, refused, none) and a fifth of them
// ruled. One iteration is one whole board as the route reads it (project settings, the newest
// receipt per ticket, then holds of 25 receipts). Reported: the mean, and `p99_ms` over the
// iterations. Aim: p99 under 50 ms.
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
#include "services/board/board_state.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const std::int64_t kTickets = bench::sized<std::int64_t>(1'000, 5);
constexpr std::int64_t kVersions = 5;

void require(const Result<void>& done) {
    if (!done) {
        fmt::print(stderr, "{}\n", done.error().to_string());
        std::abort();
    }
}

// Ticket t<i> in review with versions r<i>_1 … r<i>_5 (the last is the newest); the newest is
// answered for i % 4 == 0, pending for 1, refused for 2 and unjudged for 3; every fifth newest
// receipt has a verdict.
std::string board_rows(std::int64_t tickets) {
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO task (id, phase_id, name, status, created_at) SELECT 't' || i, 'PH', 'Ticket ' || i, 'review', "
        "'2026-03-01T09:00:00.000Z' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < {1}) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "SELECT printf('r%d_%d', i, n), 't' || i, 'P', 'review', printf('2026-03-02T1%d:%02d:00.000Z', n, i % 60), "
        "'deterministic-v1', printf('h%d_%d', i, n), printf('[\"src/t%d/a.rs\",\"docs/t%d.md\"]', i, i), '[]', "
        "printf('[\"src/t%d/a.rs\"]', i), '[]', '[]', "
        "'{{\"sessions\":1,\"touches\":0,\"change_events\":2,\"commits\":0,\"claims\":false}}', "
        "CASE WHEN i % 2 = 0 THEN 'review' ELSE 'clean' END, "
        "printf('{{\"this_ticket\":[\"src/t%d/a.rs\",\"docs/t%d.md\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}}', i, i) "
        "FROM k, v;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, error, checked_at) "
        "SELECT printf('r%d_{1}', i), CASE WHEN i % 4 = 0 THEN 'off_plan' END, 0.6, "
        "printf('{{\"src/t%d/a.rs\":0.7,\"docs/t%d.md\":0.1}}', i, i), CASE WHEN i % 4 = 2 THEN 'HTTP_502' END, "
        "CASE WHEN i % 4 = 1 THEN NULL ELSE '2026-03-02T16:00:00.000Z' END FROM k WHERE i % 4 <> 3;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) "
        "SELECT 'v' || i, printf('r%d_{1}', i), 'on_plan', '2026-03-02T17:00:00.000Z' FROM k WHERE i % 5 = 0;",
        tickets, kVersions);
}

void BM_BoardState(benchmark::State& state) {
    testing::TempFolder folder{"board-state-bench"};
    std::unique_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        require(conn->execute_batch("BEGIN;"));
        require(conn->execute_batch(board_rows(kTickets)));
        require(conn->execute_batch("COMMIT;"));
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
    std::vector<double> millis;
    std::size_t tickets = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto board = services::board::list_board_state(*db, "P");
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!board) {
            state.SkipWithError(board.error().to_string().c_str());
            return;
        }
        tickets = board->size();
    }
    std::sort(millis.begin(), millis.end());
    const std::size_t at = std::min(millis.size() - 1, static_cast<std::size_t>(millis.size() * 0.99));
    state.counters["tickets"] = static_cast<double>(tickets);
    state.counters["receipts"] = static_cast<double>(kTickets * kVersions);
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[at];
}

BENCHMARK(BM_BoardState)->Iterations(kestrune::bench::iterations(100))->Unit(benchmark::kMillisecond);

}  // namespace
