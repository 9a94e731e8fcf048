// The receipt list of a large project: 1,000 tickets with 5,000 receipts (five versions each), the
// newest judged in several ways and a fifth of them ruled. One iteration is one GET /receipts as
// the route reads it under one lock hold, for each selection: the receipts waiting for the
// developer (the default), the quiet ones, the empty ones. Reported: the mean, and `p99_ms` over
// the iterations. Aim: p99 under 50 ms.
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
#include "receipt_board_rows.hpp"
#include "services/board/receipt_list.hpp"
#include "services/receipt/receipt_view.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const std::int64_t kTickets = bench::sized<std::int64_t>(1'000, 5);
constexpr std::int64_t kVersions = 5;

void BM_ReceiptList(benchmark::State& state) {
    const auto selection = static_cast<services::board::ReceiptSelection>(state.range(0));
    testing::TempFolder folder{"receipt-list-bench"};
    std::shared_ptr<db::DbMutex> db;
    {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        for (const std::string& sql : {std::string("BEGIN;"), bench::receipt_board_rows(kTickets, kVersions),
                                       std::string("COMMIT;")}) {
            if (auto done = conn->execute_batch(sql); !done) {
                fmt::print(stderr, "{}\n", done.error().to_string());
                std::abort();
            }
        }
        db = std::make_shared<db::DbMutex>(std::move(*conn));
    }
    std::vector<double> millis;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto views = services::board::list_receipts(db, "P", selection);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!views) {
            state.SkipWithError(views.error().to_string().c_str());
            return;
        }
        listed = views->size();
    }
    std::sort(millis.begin(), millis.end());
    const std::size_t at = std::min(millis.size() - 1, static_cast<std::size_t>(millis.size() * 0.99));
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["receipts"] = static_cast<double>(kTickets * kVersions);
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[at];
}

BENCHMARK(BM_ReceiptList)
    ->ArgName("selection")
    ->Arg(static_cast<int>(kestrune::services::board::ReceiptSelection::Awaiting))
    ->Arg(static_cast<int>(kestrune::services::board::ReceiptSelection::Quiet))
    ->Arg(static_cast<int>(kestrune::services::board::ReceiptSelection::NoEvidence))
    ->Iterations(kestrune::bench::iterations(50))
    ->Unit(benchmark::kMillisecond);

}  // namespace
