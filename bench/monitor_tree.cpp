// The project tree walk and the file watcher's costs on generated trees:
// - walk_tree over 200k files (plus a node_modules folder that is pruned), beside `find` doing the
//   same listing with sizes and times on the same tree;
// - is_ignored throughput with a few gitignore rules;
// - the change filter over a 20k-event checkout burst;
// - inotify watch registration for 20k folders.
// Trees are generated once per run in the temporary folder and removed afterwards.
#include <cstdio>
#include <fstream>

#include <benchmark/benchmark.h>

#include "platform/watcher.hpp"
#include "services/monitor/change_filter.hpp"
#include "services/monitor/fs_walk.hpp"
#include "services/monitor/ignore_set.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
namespace monitor = services::monitor;

const int kWalkFiles = kestrune::bench::sized(200'000, 500);
constexpr int kFilesPerDir = 50;
const int kPrunedFiles = kestrune::bench::sized(20'000, 100);
const int kBurstEvents = kestrune::bench::sized(20'000, 200);
const int kWatchDirs = kestrune::bench::sized(20'000, 100);

void touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

// src/d<i>/<j>/f<k>.rs: 200k kept files in 4000 folders, and node_modules with 20k more.
const kestrune::testing::TempFolder& walk_tree_fixture() {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-walk");
        const int dirs = kWalkFiles / kFilesPerDir;
        for (int d = 0; d < dirs; ++d) {
            const fs::path dir = folder / ("src/d" + std::to_string(d / 40)) / std::to_string(d % 40);
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerDir; ++f) touch(dir / ("f" + std::to_string(f) + ".rs"));
        }
        for (int d = 0; d < kPrunedFiles / kFilesPerDir; ++d) {
            const fs::path dir = folder / "node_modules" / ("pkg" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerDir; ++f) touch(dir / ("index" + std::to_string(f) + ".js"));
        }
        std::ofstream(folder / ".gitignore") << "*.log\nlogs/\n/out/\n*.tmp\n!keep.tmp\ncoverage/\n";
        return folder;
    }();
    return root;
}

void BM_WalkTree(benchmark::State& state) {
    const auto& root = walk_tree_fixture();
    const auto ignore = monitor::build_ignore_set(root.path());
    std::size_t files = 0;
    for (auto _ : state) {
        monitor::FsSnapshot snapshot;
        snapshot.reserve(kWalkFiles);
        monitor::walk_tree(root.path(), root.path(), ignore, snapshot);
        files = snapshot.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(3.0));

// The same listing by find(1): sizes and times of every regular file, node_modules pruned.
void BM_FindSameTree(benchmark::State& state) {
    const auto& root = walk_tree_fixture();
    const std::string command =
        "find '" + root.path().string() + "' -name node_modules -prune -o -type f -printf '%s %T@ %P\\n' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(3.0));

void BM_IsIgnored(benchmark::State& state) {
    const auto& root = walk_tree_fixture();
    const auto ignore = monitor::build_ignore_set(root.path());
    const std::vector<std::string> paths = {"src/d12/7/f3.rs", "src/d99/39/f49.rs", "logs/today/x.txt",
                                            "web/node_modules/react/index.js", "a/b/c/d/e/f/g.tmp", "README.md"};
    for (auto _ : state) {
        for (const auto& p : paths) benchmark::DoNotOptimize(monitor::is_ignored(ignore, p, false));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_IsIgnored);

// 20k files in 200 folders, as a checkout leaves them, and one create event for each.
void BM_FilterCheckoutBurst(benchmark::State& state) {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-burst");
        for (int i = 0; i < kBurstEvents; ++i) {
            const fs::path dir = folder / ("pkg" + std::to_string(i % 200));
            if (i < 200) fs::create_directories(dir);
            touch(dir / ("file" + std::to_string(i) + ".ts"));
        }
        return folder;
    }();
    std::vector<kestrune::platform::FsEvent> events;
    const fs::path canonical = fs::canonical(root.path());
    for (int i = 0; i < kBurstEvents; ++i) {
        events.push_back({kestrune::platform::FsEventKind::Create,
                          {canonical / ("pkg" + std::to_string(i % 200)) / ("file" + std::to_string(i) + ".ts")}});
    }
    const auto filter_root = monitor::ChangeFilterRoot::of(root.path(), "bench");
    const auto ignore = monitor::build_ignore_set(root.path());
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const auto& e : events) kept += monitor::file_change_from_event(e, filter_root, ignore).has_value();
        if (kept != events.size()) state.SkipWithError("events were dropped");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_FilterCheckoutBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

// Registering one watch per folder for a tree of 20k folders.
void BM_WatchRegistration20kDirs(benchmark::State& state) {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-dirs");
        for (int i = 0; i < kWatchDirs; ++i) fs::create_directories(folder / ("a" + std::to_string(i / 100)) / std::to_string(i % 100));
        return folder;
    }();
    std::size_t watches = 0;
    for (auto _ : state) {
        auto watcher = kestrune::platform::TreeWatcher::open(root.path());
        if (!watcher) {
            state.SkipWithError(watcher.error().message.c_str());
            return;
        }
        watches = (*watcher)->watch_count();
    }
    state.counters["watches"] = static_cast<double>(watches);
}
BENCHMARK(BM_WatchRegistration20kDirs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
