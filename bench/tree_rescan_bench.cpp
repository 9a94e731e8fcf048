// The tree rescan that recovers lost watcher events, and the snapshot seeding it compares with, on
// a 100 000-file folder, with the longest hold of the main database lock (every other holder, hook
// calls included, waits at most that long).
//   BM_TreeRescanChanged100k/P        a whole-tree rescan against a seeded snapshot after P % of
//                                     the files changed (per 1 %: 600 modified, 200 created, 200
//                                     deleted); 1 % is one chunk, 10 % ten
//   BM_TreeRescanUnchanged100k        the same with nothing changed: walk, paged read, compare
//   BM_SnapshotFirstSeeding100k       a git project's first activation: the whole snapshot
//                                     written without recording changes
// Counters: `changes` (rows stored), `chunks` (holds that wrote), `longest_hold_ms` (from the lock's
// own "held too long" records, threshold 1 ms), `hook_wait_ms` (the longest wait of a stand-in hook
// call that takes the lock every 2 ms while the run goes on).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "logging/log.hpp"
#include "services/reconcile/tree_rescan.hpp"
#include "services/reconcile/tree_snapshot.hpp"
#include "smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;

// 100 000 files; 10 000 in the smoke run, which changes 1 % only (a percent is 1 000 changes).
const int kFolders = kestrune::bench::sized(1'000, 100);
constexpr int kFilesPerFolder = 100;
constexpr const char* kHolder = "bench::seed";

std::shared_ptr<db::DbMutex> tree_rescan_db(const fs::path& file) { return bench::open_lock_hold_db(file); }
using kestrune::bench::longest_hold_ms;

// Takes the lock every 2 ms, as hook calls would, and notes its longest wait.
class HookContender {
public:
    explicit HookContender(db::DbMutex& db)
        : thread_([this, &db](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto asked = std::chrono::steady_clock::now();
                  {
                      auto held = db::db_lock_guard(db, "bench::hook");
                      const auto waited = std::chrono::steady_clock::now() - asked;
                      longest_ = std::max(longest_.load(), std::chrono::duration<double, std::milli>(waited).count());
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    double longest_wait_ms() const { return longest_.load(); }

private:
    std::atomic<double> longest_{0};
    std::jthread thread_;
};

fs::path folder_of(const fs::path& root, int d) { return root / fmt::format("src/m{:03}/d{:04}", d % 100, d); }

struct SeededTree {
    testing::TempFolder dir{"bench-rescan"};
    fs::path root = dir.path() / "project";
    SeededTree() {
        for (int d = 0; d < kFolders; ++d) {
            const fs::path folder = folder_of(root, d);
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder / fmt::format("f{:03}.c", f)) << "int x;\n";
        }
    }
};

// Destroyed at exit, which removes its folder.
SeededTree& seeded_tree() {
    static SeededTree made;
    return made;
}

// `percent` % of the files, a different part of the tree each round; per 1 %: six folders
// rewritten, two folders' files deleted, two hundred files created.
void change_part(const fs::path& root, int round, int percent) {
    const int base = (percent * 37 + round * 10 * percent) % kFolders;  // runs of each size apart
    for (int d = base; d < base + 6 * percent; ++d) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::ofstream(folder_of(root, d) / fmt::format("f{:03}.c", f)) << fmt::format("int x = {};\n", round);
        }
    }
    for (int d = base + 6 * percent; d < base + 8 * percent; ++d) {
        for (int f = 0; f < kFilesPerFolder; ++f) fs::remove(folder_of(root, d) / fmt::format("f{:03}.c", f));
    }
    const fs::path added = root / fmt::format("added/p{}r{}", percent, round);
    fs::create_directories(added);
    for (int f = 0; f < 200 * percent; ++f) std::ofstream(added / fmt::format("n{:04}.c", f)) << "int y;\n";
}

services::reconcile::RescanOutcome rescan(db::DbMutex& db, const fs::path& root) {
    auto request = services::monitor::RescanRequest{root, {}, services::monitor::RescanReason::Overflow, {}};
    auto outcome = services::reconcile::rescan_tree(db, "P", request);
    if (!outcome) std::abort();
    return std::move(*outcome);
}

void BM_TreeRescanChanged100k(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    SeededTree& t = seeded_tree();
    testing::TempFolder dbdir{"bench-rescan-db"};
    auto db = tree_rescan_db(dbdir.path() / "kestrune.db");
    const auto ignore = services::monitor::build_ignore_set(t.root);
    if (!services::reconcile::refresh_snapshot(*db, kHolder, "P", t.root, ignore)) std::abort();
    logging::Capture capture;
    int round = 0;
    services::reconcile::RescanOutcome last;
    double hook_wait = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change_part(t.root, round++, percent);
        state.ResumeTiming();
        HookContender hook(*db);
        last = rescan(*db, t.root);
        hook_wait = std::max(hook_wait, hook.longest_wait_ms());
        if (last.stored != static_cast<std::uint32_t>(1'000 * percent)) state.SkipWithError("changes missing");
    }
    state.counters["hook_wait_ms"] = hook_wait;
    state.counters["changes"] = static_cast<double>(last.stored);
    state.counters["chunks"] = static_cast<double>(last.chunks.chunks);
    state.counters["longest_hold_ms"] = longest_hold_ms(capture);
}

void BM_TreeRescanUnchanged100k(benchmark::State& state) {
    SeededTree& t = seeded_tree();
    testing::TempFolder dbdir{"bench-rescan-db"};
    auto db = tree_rescan_db(dbdir.path() / "kestrune.db");
    if (!services::reconcile::refresh_snapshot(*db, kHolder, "P", t.root, services::monitor::build_ignore_set(t.root))) {
        std::abort();
    }
    logging::Capture capture;
    for (auto _ : state) {
        if (rescan(*db, t.root).differences != 0) state.SkipWithError("differences in an unchanged tree");
    }
    state.counters["longest_hold_ms"] = longest_hold_ms(capture);
}

void BM_SnapshotFirstSeeding100k(benchmark::State& state) {
    SeededTree& t = seeded_tree();
    const auto ignore = services::monitor::build_ignore_set(t.root);
    logging::Capture capture;
    std::size_t chunks = 0;
    double hook_wait = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder dbdir{"bench-rescan-db"};
        auto db = tree_rescan_db(dbdir.path() / "kestrune.db");
        state.ResumeTiming();
        std::optional<HookContender> hook(std::in_place, *db);
        auto seeded = services::reconcile::refresh_snapshot(*db, kHolder, "P", t.root, ignore);
        hook_wait = std::max(hook_wait, hook->longest_wait_ms());
        hook.reset();
        const auto most_files = static_cast<std::size_t>(kFolders * kFilesPerFolder * 99 / 100);
        if (!seeded || seeded->differences < most_files) state.SkipWithError("no seeding");
        chunks = seeded ? seeded->chunks.chunks : 0;
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["hook_wait_ms"] = hook_wait;
    state.counters["longest_hold_ms"] = longest_hold_ms(capture);
}

// The smoke run changes 1 % once: a second run would meet the first one's changes in the tree.
void changed_percents(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    if (!kestrune::bench::smoke_run()) b->Arg(10);
}
BENCHMARK(BM_TreeRescanChanged100k)
    ->Apply(changed_percents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kestrune::bench::iterations(3));
BENCHMARK(BM_TreeRescanUnchanged100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(3));
BENCHMARK(BM_SnapshotFirstSeeding100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kestrune::bench::iterations(2));

}  // namespace
