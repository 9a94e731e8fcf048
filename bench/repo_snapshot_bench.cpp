// The receipt's repository snapshot: reading a ticket's present files from the project folder
// (each through the confined reader, capped at 512,001 bytes) and opening the repository at its
// base commit, then the manifests' added dependencies against the base.
//
//   RepoSnapshot/<n>   n present paths, 1% of them 600 KB files (over the cap: read to 512,001
//                      bytes, then Unreadable) and the rest small source files; a package.json
//                      among them gained a dependency since the base. 2,000 and the doubled 4,000
//                      show how the time grows with the paths.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "services/receipt/repo_snapshot.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::services::receipt;
namespace fs = std::filesystem;

constexpr std::size_t kLargeFileBytes = 600 * 1024;
constexpr int kLargeEvery = 100;

struct SnapshotFixture {
    testing::TempFolder tmp{"repo-snapshot-bench"};
    fs::path root = tmp / "project";
    std::string first_commit;
    std::vector<std::string> present;

    explicit SnapshotFixture(int paths) {
        testing::GitRepo repo(root);
        repo.write("package.json", R"({"dependencies":{"react":"^18.2.0"}})");
        repo.write("README.md", "# project\n");
        repo.commit_all("base");
        const std::string small(2000, 'x');
        const std::string large(kLargeFileBytes, 'y');
        for (int i = 0; i < paths - 1; ++i) {
            const std::string rel = "src/m" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".ts";
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel, std::ios::binary) << (i % kLargeEvery == 0 ? large : small) << '\n';
            present.push_back(rel);
        }
        repo.write("package.json", R"({"dependencies":{"react":"^18.3.0","left-pad":"1.3.0"}})");
        present.push_back("package.json");
        first_commit = repo.commit_all("ticket work");
        std::sort(present.begin(), present.end());
    }
};

SnapshotFixture& snapshot_fixture(int paths) {
    static std::map<int, std::unique_ptr<SnapshotFixture>> made;
    auto& slot = made[paths];
    if (!slot) slot = std::make_unique<SnapshotFixture>(paths);
    return *slot;
}

void BM_RepoSnapshot(benchmark::State& state) {
    SnapshotFixture& f = snapshot_fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const RepoSnapshot snapshot = repo_snapshot(f.root, f.first_commit, f.present);
        auto adds = added_manifest_dependencies(snapshot, f.present);
        if (adds.size() != 1 || !snapshot.base_exact) state.SkipWithError("unexpected snapshot");
        benchmark::DoNotOptimize(adds);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RepoSnapshot)
    ->Arg(kestrune::bench::sized(2000, 20))
    ->Arg(kestrune::bench::sized(4000, 40))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kestrune::bench::iterations(10));

}  // namespace
