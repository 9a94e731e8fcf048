// The topology walk's own cost beside a plain walk that reads the same files: 5,000 TypeScript
// files of about 5 KiB in nested folders (plus a node_modules folder both skip), read whole.
// - BM_PlainWalkRead: a recursive listing that reads every .ts file, nothing else;
// - BM_TopologyWalk: walk_and_extract with no readers, i.e. the walk rules (skipped names,
//   artefacts, checkout scan, link checks, UTF-8 check, byte-order mark) and the reads;
// - BM_TopologyWalkOneReader: the same with one reader that accepts every file and touches each
//   byte, so the hand-over to readers is measured too.
// The figures per 1,000 files are walk time / 5; the tree is built once per run.
#include <fstream>

#include <benchmark/benchmark.h>

#include "context_engine/topology/walk.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune::context_engine::topology;

const int kFiles = kestrune::bench::sized(5'000, 60);
constexpr int kFilesPerDir = 25;
constexpr std::size_t kFileBytes = 5 * 1024;

std::string module_text(int i) {
    std::string text = "import { helper } from \"../shared/helper\";\nimport \"./styles.css\";\n";
    while (text.size() < kFileBytes) {
        text += "export function f" + std::to_string(i) + "_" + std::to_string(text.size()) +
                "(value: number): number {\n  return helper(value) * 2;\n}\n";
    }
    return text;
}

const kestrune::testing::TempFolder& tree() {
    static const kestrune::testing::TempFolder root = [] {
        kestrune::testing::TempFolder folder("bench-topo-walk");
        for (int i = 0; i < kFiles; ++i) {
            const int dir = i / kFilesPerDir;
            const fs::path path = folder / "src" / ("a" + std::to_string(dir / 20)) / ("b" + std::to_string(dir % 20));
            if (i % kFilesPerDir == 0) fs::create_directories(path);
            std::ofstream(path / ("m" + std::to_string(i) + ".ts"), std::ios::binary) << module_text(i);
        }
        fs::create_directories(folder / "node_modules/pkg");
        for (int i = 0; i < kFiles / 10; ++i) {
            std::ofstream(folder / "node_modules/pkg" / ("x" + std::to_string(i) + ".js")) << "module.exports = 1;\n";
        }
        return folder;
    }();
    return root;
}

class ByteCounter : public TopologyExtractor {
public:
    std::string_view name() const override { return "byte_counter"; }
    bool accepts(std::string_view path) const override { return path.ends_with(".ts"); }
    Extraction extract(const SourceFiles& files) const override {
        std::size_t lines = 0;
        for (const SourceFile* file : files) {
            for (const char c : file->content) lines += c == '\n';
        }
        benchmark::DoNotOptimize(lines);
        return {};
    }
};

void BM_PlainWalkRead(benchmark::State& state) {
    const auto& root = tree();
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        std::size_t bytes = 0;
        for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && it->path().filename() == "node_modules") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file() || it->path().extension() != ".ts") continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += content.size();
            ++files;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainWalkRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(2.0));

void run_walk(benchmark::State& state, const ExtractorRegistry& registry) {
    const auto& root = tree();
    std::size_t files = 0;
    kestrune::bench::reset_peak_rss();
    const long before = kestrune::bench::status_kib("VmRSS:");
    for (auto _ : state) {
        auto out = walk_and_extract(registry, root.path().string(), "bench");
        if (!out) {
            state.SkipWithError(out.error().to_string().c_str());
            return;
        }
        files = out->files.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(kestrune::bench::status_kib("VmHWM:") - before);
}

void BM_TopologyWalk(benchmark::State& state) { run_walk(state, ExtractorRegistry{}); }
BENCHMARK(BM_TopologyWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(2.0));

void BM_TopologyWalkOneReader(benchmark::State& state) {
    ExtractorRegistry registry;
    registry.push_back(std::make_unique<ByteCounter>());
    run_walk(state, registry);
}
BENCHMARK(BM_TopologyWalkOneReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(2.0));

}  // namespace
