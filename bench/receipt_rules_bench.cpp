// The receipt's rules on a large ticket: sorting 5,000 touched paths against a 64 KB ticket text
// (both passes, the second with the agent's claimed files and out-of-scope files), and the display
// lists of 10,000 evidence paths. The doubled runs (10,000 paths; a 128 KB text) show whether the
// cost grows with paths times text, as one search per name per path does.
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/receipt/path_rules.hpp"
#include "services/receipt/receipt_text.hpp"
#include "services/receipt/rules.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::services::receipt;

// Paths spread over 100 folders, with tests, hubs and names the text mentions now and then.
std::vector<std::string> touched_paths(std::size_t count) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = "src/feature" + std::to_string(i % 100) + "/";
        switch (i % 10) {
            case 0: paths.push_back(folder + "widget" + std::to_string(i) + "_test.rs"); break;
            case 1: paths.push_back(folder + "mod.rs"); break;
            case 2: paths.push_back("web/src/panels/view" + std::to_string(i) + ".tsx"); break;
            default: paths.push_back(folder + "widget" + std::to_string(i) + ".rs"); break;
        }
    }
    return paths;
}

// Prose of `bytes` bytes naming one in 50 widgets, with path-like words and punctuation.
std::string ticket_text(std::size_t bytes, std::size_t paths) {
    std::string text;
    text.reserve(bytes + 200);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += "The widget pipeline should keep its state in sync with the store (see notes.md, v2.1). ";
        text += "Update widget" + std::to_string((i * 50 + 3) % paths) + " so that it renders, then check ";
        text += "src/feature" + std::to_string(i % 100) + "/widgets_old.rs and the helper-module.\n";
    }
    return text;
}

void BM_ClassifyTouchedFiles(benchmark::State& state) {
    const auto paths = touched_paths(static_cast<std::size_t>(state.range(0)));
    const std::string text = ticket_text(static_cast<std::size_t>(state.range(1)) * 1024, paths.size());
    std::set<std::string> claimed;
    std::set<std::string> out_of_scope;
    for (std::size_t i = 0; i < paths.size(); i += 7) claimed.insert(paths[i]);
    for (std::size_t i = 0; i < paths.size(); i += 13) out_of_scope.insert(paths[i]);
    const auto hubs = hub_file_set({"readme.md", "src/feature1/widget11.rs"});
    for (auto _ : state) {
        auto result = classify_touched_files(paths, text, claimed, hubs, out_of_scope);
        benchmark::DoNotOptimize(result.unexplained.data());
    }
    state.counters["paths"] = static_cast<double>(paths.size());
}

void BM_ReceiptTextLists(benchmark::State& state) {
    const auto paths = touched_paths(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto phrase = evidence_phrase(paths);
        auto lines = bullet_lines(paths);
        benchmark::DoNotOptimize(phrase.data());
        benchmark::DoNotOptimize(lines.data());
    }
}

const std::int64_t kPaths = kestrune::bench::sized<std::int64_t>(5000, 50);
const std::int64_t kTextKiB = kestrune::bench::sized<std::int64_t>(64, 1);

BENCHMARK(BM_ClassifyTouchedFiles)
    ->Args({kPaths, kTextKiB})
    ->Args({2 * kPaths, kTextKiB})
    ->Args({kPaths, 2 * kTextKiB})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptTextLists)->Arg(2 * kPaths)->Unit(benchmark::kMicrosecond);

}  // namespace
