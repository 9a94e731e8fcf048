// Catching up a large project and purging a large change history, with how long each holds the
// main database lock (every other writer, hook calls included, waits that long).
//   BM_FsReconcileSeed100k   a 100 000-file folder's first reconciliation: walk, then the snapshot
//                            stored under one hold
//   BM_FsReconcileNoop100k   the same folder again, unchanged: walk, then the diff under one hold
//   BM_PurgeIgnored1M        the purge of pending changes under agent-artefact paths over 1 000 000
//                            change rows (1 in 10 under an artefact path), restored between runs
// Counters: `walk_ms` (the walk alone, outside the lock), `longest_hold_ms` (the longest hold of
// the main lock, from the lock's own "held too long" records).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "logging/log.hpp"
#include "services/change_review/ignored_purge.hpp"
#include "services/monitor/fs_walk.hpp"
#include "services/reconcile/reconcile.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;

const int kFiles = kestrune::bench::sized(100'000, 1'000);
const int kChangeRows = kestrune::bench::sized(1'000'000, 1'000);

std::shared_ptr<db::DbMutex> open_db(const fs::path& file) { return bench::open_lock_hold_db(file); }
using kestrune::bench::longest_hold_ms;

struct Tree {
    testing::TempFolder dir{"bench-reconcile"};
    fs::path root = dir.path() / "project";
    Tree() {
        for (int d = 0; d < kFiles / 100; ++d) {
            const fs::path folder = root / fmt::format("src/m{:03}/d{:04}", d % 100, d);
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) std::ofstream(folder / fmt::format("f{:03}.c", f)) << "int x;\n";
        }
    }
};

Tree& tree() {
    static Tree made;
    return made;
}

double walk_ms(const fs::path& root) {
    const auto start = Clock::now();
    services::monitor::FsSnapshot walked;
    services::monitor::walk_tree(root, root, services::monitor::build_ignore_set(root), walked);
    if (walked.size() != static_cast<std::size_t>(kFiles)) std::abort();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_FsReconcileSeed100k(benchmark::State& state) {
    Tree& t = tree();
    logging::Capture capture;
    double walk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder dbdir{"bench-reconcile-db"};
        auto db = open_db(dbdir.path() / "kestrune.db");
        walk = walk_ms(t.root);
        state.ResumeTiming();
        auto outcome = services::reconcile::reconcile_project(*db, "P", t.root);
        if (!outcome || outcome->source != services::reconcile::ReconcileSource::Seed) state.SkipWithError("no seed");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["walk_ms"] = walk;
    state.counters["longest_hold_ms"] = longest_hold_ms(capture);
}

void BM_FsReconcileNoop100k(benchmark::State& state) {
    Tree& t = tree();
    testing::TempFolder dbdir{"bench-reconcile-db"};
    auto db = open_db(dbdir.path() / "kestrune.db");
    if (!services::reconcile::reconcile_project(*db, "P", t.root)) std::abort();
    logging::Capture capture;
    for (auto _ : state) {
        auto outcome = services::reconcile::reconcile_project(*db, "P", t.root);
        if (!outcome || outcome->source != services::reconcile::ReconcileSource::Noop) state.SkipWithError("not a noop");
    }
    state.counters["walk_ms"] = walk_ms(t.root);
    state.counters["longest_hold_ms"] = longest_hold_ms(capture);
}

void BM_PurgeIgnored1M(benchmark::State& state) {
    testing::TempFolder dbdir{"bench-purge-db"};
    auto db = open_db(dbdir.path() / "kestrune.db");
    const auto fill = [&] {
        auto held = db::db_lock_guard(*db, "bench::fill");
        if (!held.guard->execute_batch(fmt::format(
                "DELETE FROM change_event;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                "INSERT INTO change_event (project_id, source, change_type, file_path) "
                "SELECT 'P', 'file_watch', 'file_modify', "
                "CASE WHEN i % 10 = 0 THEN '.claude/tasks/t' || (i % 5000) || '.md' ELSE 'src/f' || (i % 50000) || '.c' END "
                "FROM n;",
                kChangeRows - 1))) {
            std::abort();
        }
        // The fill's WAL is copied back now, not by the first write the purge commits.
        if (!held.guard->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
    };
    fill();
    double longest = 0;
    std::int64_t purged = 0;
    for (auto _ : state) {
        {
            logging::Capture capture;
            auto done = services::change_review::purge_ignored_pending(db, nullptr, "bench::purge", "P");
            if (!done) state.SkipWithError(done.error().to_string().c_str());
            purged = done.value_or(0);
            longest = std::max(longest, longest_hold_ms(capture));
        }
        state.PauseTiming();
        fill();
        state.ResumeTiming();
    }
    state.counters["purged"] = static_cast<double>(purged);
    state.counters["longest_hold_ms"] = longest;
}

BENCHMARK(BM_FsReconcileSeed100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(2));
BENCHMARK(BM_FsReconcileNoop100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(3));
BENCHMARK(BM_PurgeIgnored1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(2));

}  // namespace
