// The receipt computation of one ticket, from gathered inputs to the proposal and content hash,
// against a real repository: the net changes, the working-tree snapshot of the present files, the
// classification against the ticket text, the facts (new top-level folder, added dependency, line
// cap), drift findings and the late facts.
//
//   ReceiptCompute/<files>/<touched>   a repository of `files` committed files of which `touched`
//                                      were changed by the ticket (one change event each; a tenth
//                                      of them added under a new top-level folder); 10,000/2,000
//                                      and the doubled 20,000/4,000 show how the time grows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/git_repo.hpp"
#include "../tests/support/temp_folder.hpp"
#include "services/receipt/compute.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::services::receipt;
namespace fs = std::filesystem;

// Files are dealt out by i % kFolders, so 10,000 files put 100 in each of src/m0 to src/m99.
constexpr int kFolders = 100;
// Every tenth change adds a file instead of modifying one: of 2,000 changes, 200 are additions and
// 1,800 modifications.
constexpr int kAddedEvery = 10;

// Commits a base state, then changes the working tree without committing and records each change
// in the inputs. The inputs refer to the repository by path, so the folder has to live as long as
// they do.
struct ComputeFixture {
    testing::TempFolder tmp{"receipt-compute-bench"};
    fs::path root = tmp / "project";
    ReceiptInputs inputs;

    ComputeFixture(int files, int touched) {
        testing::GitRepo repo(root);
        const std::string body(1200, 'x');
        // File 112 becomes src/m12/file112.rs. The modification loop uses the same function, so
        // its events name files that were committed.
        auto rel_of = [](int i) { return "src/m" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".rs"; };
        for (int i = 0; i < files; ++i) {
            const std::string rel = rel_of(i);
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel, std::ios::binary) << "// " << i << '\n' << body << '\n';
        }
        repo.write("package.json", R"({"dependencies":{"react":"^18.2.0"}})");
        repo.commit_all("base");

        // Spreads the modifications over the whole tree: 10,000 / 2,000 gives a stride of 5, so
        // change 3 hits file 15. While touched is at most files, t * stride stays below files and
        // no file is picked twice.
        const int stride = std::max(1, files / touched);
        for (int t = 0; t < touched; ++t) {
            ChangeEventRow event;
            event.timestamp = "2025-03-04T05:06:07.089Z";
            if (t % kAddedEvery == 0) {
                // The base commit has no web folder, which makes it the new top-level folder that
                // the facts look for.
                event.file_path = "web/part" + std::to_string(t) + ".ts";
                event.change_type = "file_add";
                repo.write(event.file_path, "export const x = 1;\n");
            } else {
                event.file_path = rel_of(t * stride);
                event.change_type = "file_modify";
                std::ofstream(root / event.file_path, std::ios::binary | std::ios::app) << "// changed\n";
            }
            // The path is copied before the event is moved from on the next step; swapping the two
            // would store an empty or unspecified path.
            inputs.touched_paths.push_back(event.file_path);
            inputs.change_events.push_back(std::move(event));
        }
        // Against the committed manifest this adds one dependency, left-pad. Its event comes on
        // top of the `touched` ones, so the inputs hold 2,001 paths for 2,000 changes, while
        // touch_count stays at 2,000.
        repo.write("package.json", R"({"dependencies":{"react":"^18.2.0","left-pad":"1.3.0"}})");
        ChangeEventRow manifest;
        manifest.file_path = "package.json";
        manifest.change_type = "file_modify";
        manifest.timestamp = "2025-03-04T05:06:08.000Z";
        inputs.change_events.push_back(manifest);
        inputs.touched_paths.push_back("package.json");
        // The paths were collected in change order, with web/ and src/ mixed, and are put in byte
        // order here; the events keep their order.
        std::sort(inputs.touched_paths.begin(), inputs.touched_paths.end());

        inputs.project_id = "P1";
        inputs.task_id = "T1";
        inputs.repo_path = root.string();
        inputs.sessions = {"S1"};
        inputs.touch_count = static_cast<std::uint64_t>(touched);
        inputs.project_constraints = R"(["keep every file under 300 lines"])";
        inputs.project_tech_stack = R"({"frameworks":["react"]})";
        inputs.ticket_text = "Rework the m1 and m2 modules; see file12.rs and the web part. ";
        // Makes the ticket text long, so that classifying paths against it has a realistic amount
        // of words to go through.
        for (int i = 0; i < 200; ++i) inputs.ticket_text += "More words about the ticket number " + std::to_string(i) + ". ";
        inputs.hub_files = {"readme.md"};
    }
};

// Keeps one fixture per size until the process ends, so a repeated run of the same size does not
// write and commit thousands of files again.
ComputeFixture& compute_fixture(int files, int touched) {
    static std::map<std::pair<int, int>, std::unique_ptr<ComputeFixture>> made;
    auto& slot = made[{files, touched}];
    if (!slot) slot = std::make_unique<ComputeFixture>(files, touched);
    return *slot;
}

void BM_ReceiptCompute(benchmark::State& state) {
    ComputeFixture& f = compute_fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const DeterministicJudge judge;
    for (auto _ : state) {
        ComputedReceipt receipt = compute_receipt(f.inputs, judge);
        // Without the repository or the facts the computation would have skipped much of its work,
        // and its time would mean nothing.
        if (receipt.body.sources.repo_unavailable || receipt.body.facts.empty())
            state.SkipWithError("unexpected receipt: repository unavailable or no facts");
        benchmark::DoNotOptimize(receipt);
    }
    // Makes the rate touched files per second, so equal rates at both sizes mean that time grows
    // in proportion to the change count.
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ReceiptCompute)
    ->Args({kestrune::bench::sized(10000, 100), kestrune::bench::sized(2000, 20)})
    ->Args({kestrune::bench::sized(20000, 200), kestrune::bench::sized(4000, 40)})
    ->ArgNames({"files", "touched"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kestrune::bench::iterations(5));

}  // namespace
