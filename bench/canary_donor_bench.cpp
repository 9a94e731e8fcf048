// The canary donor walk on a repository whose every commit touches the host receipt's file, so
// that no donor is found and the whole budget of 500 first-parent commits is diffed (the worst
// case, which runs with no database lock held). `BM_CanaryDonorWalk` forgets the donorless memory
// before each walk; `BM_CanaryDonorWalkRemembered` is the repeat call that the memory answers.
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <git2.h>

#include "../tests/support/temp_folder.hpp"
#include "db/queries/receipts.hpp"
#include "services/policy/donor.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using services::policy::CanaryDonors;

const int kCommits = bench::sized(600, 8);

void check(int rc) {
    if (rc != 0) {
        const git_error* error = git_error_last();
        fmt::print(stderr, "libgit2: {}\n", error ? error->message : "unknown");
        std::abort();
    }
}

// `commits` first-parent commits, each changing src/a.rs and a file of its own.
git_repository* make_history(const std::filesystem::path& root, int commits) {
    git_libgit2_init();
    git_repository* repo = nullptr;
    check(git_repository_init(&repo, root.c_str(), 0));
    git_signature* who = nullptr;
    check(git_signature_now(&who, "Bench", "bench@example.com"));
    git_oid parent_id;
    bool has_parent = false;
    for (int i = 0; i < commits; ++i) {
        git_index* index = nullptr;
        check(git_repository_index(&index, repo));
        for (const std::string& path : {std::string("src/a.rs"), fmt::format("lib/f{}.rs", i)}) {
            std::filesystem::create_directories((root / path).parent_path());
            std::FILE* file = std::fopen((root / path).c_str(), "w");
            std::fputs(fmt::format("version {}\n", i).c_str(), file);
            std::fclose(file);
            check(git_index_add_bypath(index, path.c_str()));
        }
        check(git_index_write(index));
        git_oid tree_id;
        check(git_index_write_tree(&tree_id, index));
        git_index_free(index);
        git_tree* tree = nullptr;
        check(git_tree_lookup(&tree, repo, &tree_id));
        git_commit* parent = nullptr;
        if (has_parent) check(git_commit_lookup(&parent, repo, &parent_id));
        const git_commit* parents[] = {parent};
        git_oid commit_id;
        check(git_commit_create(&commit_id, repo, "HEAD", who, who, nullptr, "change", tree, has_parent ? 1 : 0,
                                parents));
        git_commit_free(parent);
        git_tree_free(tree);
        parent_id = commit_id;
        has_parent = true;
    }
    git_signature_free(who);
    return repo;
}

db::queries::TicketReceipt host_receipt() {
    db::queries::TicketReceipt receipt;
    receipt.id = "bench-receipt";
    receipt.project_id = "bench-project";
    receipt.sections_json = R"({"this_ticket":["src/a.rs"],"vcs_count":0,"other":[],"unverified":[]})";
    receipt.touched_json = R"(["src/a.rs"])";
    receipt.unexplained_json = R"(["src/a.rs"])";
    return receipt;
}

void forget(const db::queries::TicketReceipt& receipt) {
    // Any HEAD and key: a clear flag removes the project's entry whatever it held.
    for (auto tier : {db::queries::CanaryTier::Cross, db::queries::CanaryTier::SameDir}) {
        services::policy::remember_donorless_walk(receipt.project_id, tier, "", 0, false);
    }
}

void walk(benchmark::State& state, bool remembered) {
    testing::TempFolder folder{"canary-donor-bench"};
    git_repository* repo = make_history(folder / "repo", kCommits);
    const auto receipt = host_receipt();
    const auto now = std::chrono::system_clock::now() + std::chrono::days(60);
    forget(receipt);
    if (remembered) (void)services::policy::find_canary_donors(repo, receipt, now);
    for (auto _ : state) {
        if (!remembered) forget(receipt);
        auto donors = services::policy::find_canary_donors(repo, receipt, now);
        if (!donors || donors->cross || donors->same_dir) {
            state.SkipWithError("the walk should find no donor");
            break;
        }
        benchmark::DoNotOptimize(donors);
    }
    state.counters["commits"] = std::min(kCommits, services::policy::kDonorWalkBudget);
    git_repository_free(repo);
}

void BM_CanaryDonorWalk(benchmark::State& state) { walk(state, false); }
void BM_CanaryDonorWalkRemembered(benchmark::State& state) { walk(state, true); }

BENCHMARK(BM_CanaryDonorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanaryDonorWalkRemembered)->Unit(benchmark::kMicrosecond);

}  // namespace
