// What project activation costs the other users of the main database, and how a burst of worktree
// changes collapses.
//
//   ActivateProject     one activation of a 50k-file repository with 10k commits since its stored
//                       cursor, from the call to the running watchers ("watcher manager started"),
//                       reconciliation included; `lock_hold_ms` as below, over the whole
//                       activation (reconciliation's writes included), `inputs_lock_hold_ms` the
//                       hold inside `load_watcher_inputs` alone.
//   LoadWatcherInputs   the inputs of one activation on a repository with 10k commits and 8 linked
//                       worktrees inside its root; `lock_hold_ms` is the longest hold of the main
//                       database lock (holds under a millisecond count as 0). The repository is
//                       read before the lock is taken, so the hold must stay far below 50 ms.
//   RepublishBurst      100 worktree lists sent within one second to the republish worker while the
//                       project's watchers run; `cycles` is the number of republish cycles (each one
//                       database hold and one publish): a handful, not one per list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lock_hold_db.hpp"
#include "smoke.hpp"
#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "app/app_state.hpp"
#include "core/channel.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "ipc/activation.hpp"
#include "ipc/watcher_inputs.hpp"
#include "services/changes/change_channels.hpp"
#include "services/projects/active_project.hpp"
#include "services/monitor/watcher_manager.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const int kHistory = bench::sized(10000, 20);
const int kWorktrees = bench::sized(8, 1);
const int kBurst = bench::sized(100, 5);
const int kLargeFiles = bench::sized(50000, 50);
constexpr int kFilesPerFolder = 100;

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
        if (!inputs || inputs->worktrees.size() != static_cast<std::size_t>(kWorktrees)) state.SkipWithError("the inputs were not loaded");
        benchmark::DoNotOptimize(inputs);
    }
    state.counters["lock_hold_ms"] = bench::longest_hold_ms(capture);
}
BENCHMARK(LoadWatcherInputs)->Unit(benchmark::kMillisecond);

void ActivateProject(benchmark::State& state) {
    testing::TempFolder tmp{"activation-large"};
    const fs::path root = tmp / "large";
    testing::GitRepo repo(root);
    for (int i = 0; i < kLargeFiles; ++i) {
        repo.write(fmt::format("d{}/f{}.txt", i / kFilesPerFolder, i), fmt::format("file {}\n", i));
    }
    const std::string base = repo.commit_all("base");
    repo.append_commits(kHistory);
    repo.git("reset -q --hard");

    auto app = std::make_shared<app::AppState>();
    app->db = bench::open_lock_hold_db(tmp / "kestrune.db");
    app->watcher_manager = std::make_shared<services::monitor::WatcherManager>();
    app->change_channels = std::make_shared<services::changes::ChangeChannels>();
    app->projects = std::make_shared<services::projects::ActiveProjectService>(app->db);
    {
        auto held = db::lock_db(*app->db, "bench::seed");
        if (!held || !(*held)->execute_batch("INSERT INTO repo_connection (project_id, path, last_observed_head) VALUES ('P', '" +
                                             root.string() + "', '" + base + "');")) {
            state.SkipWithError("seeding failed");
            return;
        }
    }
    auto workers = std::make_shared<core::WorkerSet>();
    logging::Capture capture;
    for (auto _ : state) {
        if (!ipc::activate_project(app, workers, "P", {})) state.SkipWithError("activation failed");
    }
    state.counters["lock_hold_ms"] = bench::longest_hold_ms(capture);
    state.counters["inputs_lock_hold_ms"] = bench::longest_hold_ms(capture, "ipc_activation::load_watcher_inputs");
    state.counters["watchers_started"] = static_cast<double>(capture.find("watcher manager started").size());
    app->watcher_manager->stop_watchers();
    workers->stop_all(10s);
}
BENCHMARK(ActivateProject)->Unit(benchmark::kMillisecond)->Iterations(1);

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
