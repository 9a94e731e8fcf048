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
#include "receipt_board_rows.hpp"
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

void BM_BoardState(benchmark::State& state) {
    testing::TempFolder folder{"board-state-bench"};
    std::unique_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        require(conn->execute_batch("BEGIN;"));
        require(conn->execute_batch(bench::receipt_board_rows(kTickets, kVersions)));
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
