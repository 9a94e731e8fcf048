// The claim and pending-move store reads that scan the most rows, each timed as one call under the
// main database lock:
//   BM_ClaimProvenanceClass/events:E   the provenance class of a 20-path claim of a ticket whose
//                                      project holds E change events (a tenth of them the ticket's
//                                      own, in and around its window, on 2,000 paths)
//   BM_PendingMovesThisWeek/moves:M    this week's same-content moves of a project holding M moves
//                                      of that source (no date filter: every row's week is computed)
// Aim: a few milliseconds at 100,000 events and at 50,000 moves; the lock hold is the time shown.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/claim_labels.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/schema/main_migrations.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"
#include "util/time.hpp"

namespace {

using namespace kestrune;

constexpr const char* kSince = "2026-03-01T10:00:00.000Z";
constexpr const char* kUntil = "2026-03-08T10:00:00.000Z";
constexpr std::int64_t kClaimPaths = 20;


// `events` change events: every tenth is ticket t1's (agent, agent_shell or trailer, half of them
// before the window), the rest other tickets' work on the same paths.
std::string change_rows(std::int64_t events) {
    return fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, matched_task_id, "
        "provenance_class) "
        "SELECT 'P', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-02-26T10:00:00.000Z', '+' || (i * 6) || ' seconds'), "
        "'file_watch', 'file_modify', printf('src/f%d.rs', i % 2000), CASE WHEN i % 10 = 0 THEN 't1' ELSE 't2' END, "
        "CASE i % 3 WHEN 0 THEN 'agent' WHEN 1 THEN 'agent_shell' ELSE 'trailer' END FROM k;",
        events);
}

// `moves` same-content proposals spread over the last two years, plus as many of another source.
std::string move_rows(std::int64_t moves) {
    return fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
        "created_at) SELECT printf('m%d', i), 'P', 'R', printf('lib/g%d.rs', i), 't1', 't2', "
        "CASE WHEN i % 2 = 0 THEN 'same_blob' ELSE 'agent_justify' END, 'pending', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 1261) || ' seconds') FROM k;",
        moves * 2);
}

struct ClaimStoreFixture {
    testing::TempFolder folder{"bench-claim-store"};
    std::unique_ptr<db::DbMutex> db;

    ClaimStoreFixture(std::int64_t events, std::int64_t moves) {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn) std::abort();
        bench::must_succeed(db::schema::migrate_main_db(*conn));
        bench::must_succeed(conn->execute_batch(
            "PRAGMA synchronous = OFF; BEGIN;"
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'one'), ('t2', 'ph1', 'two');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
            "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
            "VALUES ('R', 't1', 'P', 'review', '2026-03-08T10:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
            "'{}', 'review');"));
        bench::must_succeed(conn->execute_batch(change_rows(events)));
        bench::must_succeed(conn->execute_batch(move_rows(moves)));
        bench::must_succeed(conn->execute_batch("COMMIT;"));
        db = std::make_unique<db::DbMutex>(std::move(*conn));
    }
};

void BM_ClaimProvenanceClass(benchmark::State& state) {
    static ClaimStoreFixture fx(bench::sized<std::int64_t>(state.range(0), 1'000), 0);
    std::vector<std::string> paths;
    for (std::int64_t i = 0; i < kClaimPaths; ++i) paths.push_back(fmt::format("src/f{}.rs", i * 7));
    std::string chosen;
    for (auto _ : state) {
        auto held = db::db_lock_guard(*fx.db, "bench::claim_provenance_class");
        auto provenance = db::queries::claim_provenance_class(*held.guard, "P", "t1", paths, kSince, kUntil);
        if (!provenance) {
            state.SkipWithError(provenance.error().to_string().c_str());
            break;
        }
        chosen = std::move(*provenance);
    }
    benchmark::DoNotOptimize(chosen);
}

BENCHMARK(BM_ClaimProvenanceClass)->ArgName("events")->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PendingMovesThisWeek(benchmark::State& state) {
    static ClaimStoreFixture fx(0, bench::sized<std::int64_t>(state.range(0), 500));
    std::int64_t count = 0;
    for (auto _ : state) {
        auto held = db::db_lock_guard(*fx.db, "bench::pending_moves_this_week");
        auto counted = db::queries::pending_moves_this_week(*held.guard, "P", db::queries::PendingMoveSource::SameBlob);
        if (!counted) {
            state.SkipWithError(counted.error().to_string().c_str());
            break;
        }
        count = *counted;
    }
    state.counters["this_week"] = static_cast<double>(count);
}

BENCHMARK(BM_PendingMovesThisWeek)->ArgName("moves")->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
