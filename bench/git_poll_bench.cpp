// One git poll of the active project, on a repository with 10k commits and 8 linked worktrees: the
// monitor runs it every 5 s, so it must stay far below that or the catch-up ticks pile up.
//
//   IdlePoll           the common case: HEAD and every worktree unchanged (open, read HEADs,
//                      list and validate the worktrees), through the real poll loop.
//   PollAfterPull      250 new commits on the main work tree (the 200-commit cap applies) with
//                      the upstream comparison against an origin/main that diverged 2000 commits
//                      ago: `cold` builds the upstream identities afresh each time (the first poll
//                      after a fetch), `warm` keeps the monitor's cache between polls, and
//                      `no upstream` is a repository without a default branch to compare with.
//   WorktreesMoved     each of the 8 linked worktrees has one new commit (warm upstream cache).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "services/vcs/commit_ingest.hpp"
#include "services/vcs/git_poll_loop.hpp"
#include "services/vcs/linked_worktrees.hpp"
#include "services/vcs/patch_id.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
namespace vcs = services::vcs;
namespace fs = std::filesystem;

const int kHistory = kestrune::bench::sized(10000, 40);
const int kNewCommits = kestrune::bench::sized(250, 5);
const int kUpstreamCommits = kestrune::bench::sized(2000, 10);
const int kWorktrees = kestrune::bench::sized(8, 1);
const int kModules = kestrune::bench::sized(200, 5);

struct PollFixture {
    testing::TempFolder tmp{"git-poll-bench"};
    fs::path root = tmp / "project";
    vcs::CommitId head, before_pull;
    vcs::WorktreeHeads current_heads, behind_heads;

    PollFixture() {
        testing::GitRepo repo(root);
        for (int i = 0; i < kModules; ++i) repo.write("src/module" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";\n");
        repo.commit_all("base");
        repo.append_commits(kHistory - 1 - kNewCommits);
        repo.git("reset -q --hard");
        repo.git("checkout -q -b upstream");
        repo.append_commits(kUpstreamCommits, "upstream.txt");
        repo.git("checkout -q main");
        repo.git("update-ref refs/remotes/origin/main upstream");
        repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
        repo.git("branch -q -D upstream");
        before_pull = *vcs::CommitId::parse(repo.head());
        repo.append_commits(kNewCommits);
        repo.git("reset -q --hard");
        head = *vcs::CommitId::parse(repo.head());
        // Packed the way git itself keeps a repository (recent objects whole, older ones as deltas),
        // not in fast-import's order; the smoke run's handful of objects needs no packing.
        if (!kestrune::bench::smoke_run()) repo.git("gc -q");
        for (int i = 0; i < kWorktrees; ++i) {
            const fs::path folder = tmp / ("wt" + std::to_string(i));
            testing::GitRepo linked = repo.add_worktree(folder, "wt" + std::to_string(i));
            behind_heads.emplace(folder, *vcs::CommitId::parse(linked.head()));
            linked.write("wt.txt", "work " + std::to_string(i) + "\n");
            current_heads.emplace(folder, *vcs::CommitId::parse(linked.commit_all("worktree work")));
        }
    }
};

PollFixture& poll_fixture() {
    static PollFixture instance;
    return instance;
}

const vcs::RecordedCommitTest kNothingRecorded = [](const vcs::CommitId&) { return false; };

void IdlePoll(benchmark::State& state) {
    PollFixture& f = poll_fixture();
    auto [changes, consumer] = services::monitor::make_change_channel();
    vcs::GitPollLoop loop(vcs::GitMonitorConfig{f.root, "p1", std::nullopt, vcs::kDefaultGitPollPeriod, f.head}, changes);
    loop.poll_once();  // seeds the worktrees
    for (auto _ : state) benchmark::DoNotOptimize(loop.poll_once());
}
BENCHMARK(IdlePoll)->Unit(benchmark::kMillisecond);

// Arg 0: no upstream comparison, 1: cold cache, 2: warm cache.
void PollAfterPull(benchmark::State& state) {
    PollFixture& f = poll_fixture();
    const int mode = static_cast<int>(state.range(0));
    vcs::UpstreamPatchCache cache;
    if (mode == 2) (void)vcs::poll_head_commits(f.root, "p1", f.before_pull, kNothingRecorded, &cache);
    std::size_t records = 0;
    for (auto _ : state) {
        if (mode == 1) cache = vcs::UpstreamPatchCache{};
        auto polled = vcs::poll_head_commits(f.root, "p1", f.before_pull, kNothingRecorded, mode == 0 ? nullptr : &cache);
        if (!polled) state.SkipWithError(polled.error().to_string().c_str());
        else records = polled->changes.size();
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetLabel(mode == 0 ? "no upstream" : mode == 1 ? "cold" : "warm");
}
BENCHMARK(PollAfterPull)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void WorktreesMoved(benchmark::State& state) {
    PollFixture& f = poll_fixture();
    // The monitor's cache after its first comparison: the upstream walk is PollAfterPull/cold's.
    vcs::UpstreamPatchCache cache;
    vcs::WorktreeHeads warm_up = f.behind_heads;
    (void)vcs::poll_linked_worktrees(f.root, "p1", warm_up, kNothingRecorded, &cache);
    std::size_t records = 0;
    for (auto _ : state) {
        vcs::WorktreeHeads heads = f.behind_heads;
        auto polled = vcs::poll_linked_worktrees(f.root, "p1", heads, kNothingRecorded, &cache);
        if (!polled) state.SkipWithError(polled.error().to_string().c_str());
        else records = polled->size();
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(WorktreesMoved)->Unit(benchmark::kMillisecond);

}  // namespace
