// The planning step of a repository rescan pass (the drift checks that follow run one at a time,
// and a pass's length is theirs; they are measured with the drift check).
//   BM_RescanCandidateRead   the pass's one locked read: 1 000 projects with a repository
//                            connection and a cadence, two in three with 5 full-scan reports
//                            each (one of them with an offset), read with their last full scan
//   BM_RescanDueSelection    the due rule and the pass order over those 1 000 candidates
// Counter: `longest_hold_ms` (the longest hold of the main lock, from the lock's own records), and
// `due` (projects the pass would rescan).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "../tests/support/temp_folder.hpp"
#include "core/blocking_pool.hpp"
#include "services/repo_rescan/app_port.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using RescanClock = services::repo_rescan::Clock;

const int kRescanProjects = bench::sized(1'000, 50);
constexpr int kScansPerProject = 5;

struct RescanBenchDb {
    testing::TempFolder dir{"bench-rescan"};
    std::shared_ptr<db::DbMutex> main = bench::open_lock_hold_db(dir / "kestrune.db");
    std::shared_ptr<core::BlockingPool> pool = std::make_shared<core::BlockingPool>(1);

    RescanBenchDb() {
        static const char* kCadences[] = {"daily", "weekly", "monthly", "weekly", "daily"};
        std::string sql = "BEGIN;";
        for (int p = 0; p < kRescanProjects; ++p) {
            sql += fmt::format(
                "INSERT INTO project (id, name, goal_statement, repo_rescan_cadence) VALUES ('p{:04}', 'p', '', '{}');"
                "INSERT INTO repo_connection (project_id, path) VALUES ('p{:04}', '/repo/{}');",
                p, kCadences[p % 5], p, p);
            // Every third project was never scanned; the others over the last 40 days.
            if (p % 3 == 0) continue;
            for (int s = 0; s < kScansPerProject; ++s) {
                sql += fmt::format(
                    "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, "
                    "coverage) VALUES ('r{:04}-{}', 'p{:04}', '2026-{:02}-{:02}T10:00:00{}', 'full_scan', '[]', '[]', "
                    "'{{}}');",
                    p, s, p, 1 + s % 2, 1 + (p * 7 + s) % 28, s == 0 ? "+02:00" : ".123Z");
            }
        }
        sql += "COMMIT;";
        auto held = db::db_lock_guard(*main, "bench::seed");
        if (!held.guard->execute_batch(sql)) std::abort();
    }

    services::repo_rescan::RescanAppPort port() const {
        return services::repo_rescan::RescanAppPort({main, pool, nullptr, nullptr, nullptr});
    }
};

RescanBenchDb& rescan_db() {
    static RescanBenchDb made;
    return made;
}

const RescanClock::time_point kPlanningNow = RescanClock::time_point(std::chrono::sys_days(std::chrono::year{2026} / 2 / 20));

void BM_RescanCandidateRead(benchmark::State& state) {
    auto port = rescan_db().port();
    logging::Capture capture;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto candidates = port.candidates(std::nullopt);
        if (!candidates) return state.SkipWithError("candidate read failed");
        listed = candidates->size();
    }
    state.counters["longest_hold_ms"] = bench::longest_hold_ms(capture);
    state.counters["candidates"] = static_cast<double>(listed);
}
BENCHMARK(BM_RescanCandidateRead)->Unit(benchmark::kMillisecond);

void BM_RescanDueSelection(benchmark::State& state) {
    auto candidates = rescan_db().port().candidates(std::nullopt);
    if (!candidates) return state.SkipWithError("candidate read failed");
    std::size_t due = 0;
    for (auto _ : state) {
        auto ordered = services::repo_rescan::due_in_rescan_order(*candidates, kPlanningNow);
        due = ordered.size();
        benchmark::DoNotOptimize(ordered.data());
    }
    state.counters["due"] = static_cast<double>(due);
}
BENCHMARK(BM_RescanDueSelection)->Unit(benchmark::kMicrosecond);

}  // namespace
