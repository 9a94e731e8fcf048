// What project activation costs the other users of the main database, and how a burst of worktree
// changes collapses.
//
//   LoadWatcherInputs   the inputs of one activation on a repository with 10k commits and 8 linked
//                       worktrees inside its root; `lock_hold_ms` is the longest hold of the main
//                       database lock (holds under a millisecond count as 0). The repository is
//                       read before the lock is taken, so the hold must stay far below 50 ms.
//   RepublishBurst      100 worktree lists sent within one second to the republish worker while the
//                       project's watchers run; `cycles` is the number of republish cycles (each one
//                       database hold and one publish): a handful, not one per list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "app/app_state.hpp"
#include "core/channel.hpp"
#include "core/worker.hpp"
#include "ipc/watcher_inputs.hpp"
#include "lock_hold_db.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kHistory = 10000;
constexpr int kWorktrees = 8;
constexpr int kBurst = 100;

struct Fixture {
    testing::TempFolder tmp{"activation-bench"};
    fs::path root = tmp / "project";
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    Fixture() {
        testing::GitRepo repo(root);
        for (int i = 0; i < 200; ++i) repo.write("src/module" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";\n");
        repo.commit_all("base");
        repo.append_commits(kHistory - 1);
        repo.git("reset -q --hard");
        for (int i = 0; i < kWorktrees; ++i) repo.add_worktree(root / ".wt" / ("w" + std::to_string(i)), "w" + std::to_string(i));
        state->db = bench::open_lock_hold_db(tmp / "kestrune.db");
        state->watcher_manager = std::make_shared<services::monitor::WatcherManager>();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void LoadWatcherInputs(benchmark::State& state) {
    Fixture& f = fixture();
    logging::Capture capture;
    for (auto _ : state) {
        auto inputs = ipc::load_watcher_inputs(*f.state, "P", f.root);
        if (!inputs || inputs->worktrees.size() != kWorktrees) state.SkipWithError("the inputs were not loaded");
        benchmark::DoNotOptimize(inputs);
    }
    state.counters["lock_hold_ms"] = bench::longest_hold_ms(capture);
}
BENCHMARK(LoadWatcherInputs)->Unit(benchmark::kMillisecond);

void RepublishBurst(benchmark::State& state) {
    Fixture& f = fixture();
    auto [changes, unused] = services::monitor::make_change_channel();
    services::monitor::WatcherStart start;
    start.project_id = "P";
    start.root = f.root;
    if (!f.state->watcher_manager->start_watchers(std::move(start), changes)) state.SkipWithError("no watchers");
    double cycles = 0;
    for (auto _ : state) {
        logging::Capture capture;
        core::WorkerSet workers;
        auto [sender, receiver] = core::make_unbounded_channel<ipc::WorktreeList>();
        ipc::republish_on_worktree_changes(workers, f.state, "P", std::move(receiver));
        for (int i = 0; i < kBurst; ++i) {
            sender.send({".wt/w" + std::to_string(i) + "/"});
            std::this_thread::sleep_for(10ms);
        }
        { auto closed = std::move(sender); }
        workers.stop_all(10s);
        cycles = static_cast<double>(capture.find("ignore list republished for a changed worktree set").size());
    }
    state.counters["cycles"] = cycles;
    f.state->watcher_manager->stop_watchers();
}
BENCHMARK(RepublishBurst)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
