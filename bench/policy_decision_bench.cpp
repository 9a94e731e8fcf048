// What the receipt board pays for the policy: the rung each receipt shows, asked once per receipt
// of a board of 1,000 tickets, each with its latest receipt and an answered judgement check.
//   BM_BoardPolicyDecisions/stored:0   no decision stored yet: every receipt is decided afresh (and
//                                      marked for the judgement worker), as right after the checks
//   BM_BoardPolicyDecisions/stored:1   every receipt has its stored decision
// The time is the whole board under one lock hold. Aim: under 50 ms.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/policy/decide.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const std::int64_t kBoardTickets = bench::sized<std::int64_t>(1'000, 5);


// Ticket t<i> with receipt r<i>: two files of its own, a risk-free fact list, an off-plan check
// flagging one of them (every third one in the top band, so every ladder step is taken).
std::string board_rows(std::int64_t tickets) {
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO task (id, phase_id, name) SELECT 't' || i, 'PH', 'Ticket ' || i FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "SELECT 'r' || i, 't' || i, 'P', 'review', '2026-03-02T10:00:00.000Z', 'deterministic-v1', 'h' || i, "
        "printf('[\"src/t%d/a.rs\",\"src/t%d/b.rs\"]', i, i), '[]', printf('[\"src/t%d/a.rs\",\"src/t%d/b.rs\"]', i, i), "
        "'[{{\"fact\":\"manifest or lockfile changed\",\"evidence\":[\"Cargo.lock\"]}}]', '[]', '{{}}', 'review', "
        "printf('{{\"this_ticket\":[\"src/t%d/a.rs\",\"src/t%d/b.rs\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}}', i, i) "
        "FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, checked_at) "
        "SELECT 'r' || i, 'off_plan', CASE WHEN i % 3 = 0 THEN 0.8 ELSE 0.55 END, "
        "printf('{{\"src/t%d/a.rs\":0.6,\"src/t%d/b.rs\":0.1}}', i, i), '2026-03-02T11:00:00.000Z' FROM k;",
        tickets);
}

struct Board {
    testing::TempFolder folder{"policy-board-bench"};
    std::unique_ptr<db::DbMutex> db;
    std::vector<db::queries::TicketReceipt> receipts;
    std::vector<std::optional<db::queries::ZerkCheck>> checks;

    Board() {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        bench::must_succeed(conn->execute_batch("BEGIN;"));
        bench::must_succeed(conn->execute_batch(board_rows(kBoardTickets)));
        bench::must_succeed(conn->execute_batch("COMMIT;"));
        auto listed = db::queries::query_receipts(*conn, db::queries::ReceiptOrder::ProjectLatestPerTask, "P");
        if (!listed) std::abort();
        receipts = std::move(*listed);
        for (const auto& receipt : receipts) {
            auto read = db::queries::get_zerk_check(*conn, receipt.id);
            if (!read) std::abort();
            checks.push_back(std::move(*read));
        }
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
};

void BM_BoardPolicyDecisions(benchmark::State& state) {
    Board board;
    const bool stored = state.range(0) == 1;
    if (stored) {
        auto held = db::db_lock_guard(*board.db, "bench::store_decisions");
        for (std::size_t i = 0; i < board.receipts.size(); ++i) {
            const auto& check = board.checks[i];
            if (!services::policy::persist_decision(*held.guard, board.receipts[i], check ? &*check : nullptr, 2.0, false)) {
                state.SkipWithError("decision not stored");
                return;
            }
        }
    }
    std::size_t alerts = 0;
    for (auto _ : state) {
        alerts = 0;
        auto held = db::db_lock_guard(*board.db, "bench::board_policy_decisions");
        for (std::size_t i = 0; i < board.receipts.size(); ++i) {
            const auto& check = board.checks[i];
            auto shown = services::policy::policy_decision(*held.guard, board.receipts[i], check ? &*check : nullptr,
                                                           nullptr, services::policy::PolicyParams{}, true);
            if (!shown) {
                state.SkipWithError(shown.error().to_string().c_str());
                return;
            }
            if (*shown && (*shown)->rung == services::policy::Rung::Alert) ++alerts;
        }
    }
    state.counters["receipts"] = static_cast<double>(board.receipts.size());
    state.counters["alerts"] = static_cast<double>(alerts);
}

BENCHMARK(BM_BoardPolicyDecisions)
    ->ArgName("stored")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
