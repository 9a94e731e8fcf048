// The topology walk's own cost beside a plain walk that reads the same files: 5,000 TypeScript
// files of about 5 KiB in nested folders (plus a node_modules folder both skip), read whole.
// - BM_PlainWalkRead: a recursive listing that reads every .ts file into one reused buffer;
// - BM_TopologyWalk: walk_and_extract with no readers, i.e. the walk rules (skipped names,
//   artefacts, checkout scan, link checks, UTF-8 check, byte-order mark) and the reads;
// - BM_TopologyWalkOneReader: the same with one reader that accepts every file and touches each
//   byte, so the hand-over to readers is measured too.
// The figures per 1,000 files are walk time / 5; the tree is built once per run. A pass keeps
// every file's text until it is stored, so its memory is fresh on each pass once the allocator has
// given the last pass's back to the system: with GLIBC_TUNABLES=glibc.malloc.trim_threshold set
// high the walk's own cost shows without those page faults.
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// The least a walk that reads can do: readdir, open, read into one reused buffer, close.
std::size_t plain_walk_read(const std::string& dir, std::string& buffer, std::size_t& files) {
    std::size_t bytes = 0;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == "node_modules") continue;
        const std::string path = dir + "/" + std::string(name);
        if (entry->d_type == DT_DIR) {
            bytes += plain_walk_read(path, buffer, files);
            continue;
        }
        if (entry->d_type != DT_REG || !name.ends_with(".ts")) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::size_t>(n);
        ::close(fd);
        ++files;
    }
    ::closedir(listing);
    return bytes;
}

void BM_PlainWalkRead(benchmark::State& state) {
    const auto& root = tree();
    std::string buffer(64 * 1024, '\0');
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        benchmark::DoNotOptimize(plain_walk_read(root.path().string(), buffer, files));
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainWalkRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kestrune::bench::min_time(2.0));

// Besides time: the bytes of text one pass holds (every file stays in memory until the pass is
// stored) and the process's resident peak, which a freed pass leaves to the allocator's reuse.
void run_walk(benchmark::State& state, const ExtractorRegistry& registry) {
    const auto& root = tree();
    std::size_t files = 0;
    std::size_t content_bytes = 0;
    for (auto _ : state) {
        auto out = walk_and_extract(registry, root.path().string(), "bench");
        if (!out) {
            state.SkipWithError(out.error().to_string().c_str());
            return;
        }
        files = out->files.size();
        content_bytes = 0;
        for (const auto& file : out->files) content_bytes += file.content.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["content_kib"] = static_cast<double>(content_bytes) / 1024.0;
    state.counters["vmhwm_kib"] = static_cast<double>(kestrune::bench::status_kib("VmHWM:"));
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
