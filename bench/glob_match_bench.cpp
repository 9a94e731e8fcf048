// The file mapping glob matcher, called once per file and mapping (change ingestion, edge
// derivation, code starts) under the main database lock:
//   BM_GlobMappings/<paths>: every path of a project against 300 mappings (literal file paths as
//     the import writes them, and wildcard globs); 10,000 and 20,000 paths show the growth, which
//     should stay linear.
//   BM_GlobHostile/<case>/<bytes>: one match of a pattern built to make a backtracking matcher try
//     every split, against paths of 2 KiB and 4 KiB; each should stay well under a millisecond and
//     grow about linearly with the path.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "smoke.hpp"
#include "util/glob/segment_glob.hpp"

namespace {

using kestrune::bench::sized;

std::string project_path(int i) {
    static const char* const kTops[] = {"src", "web/src", "tests", "docs", "tools/scripts"};
    static const char* const kExts[] = {".ts", ".tsx", ".cpp", ".hpp", ".md", ".json"};
    return std::string(kTops[i % 5]) + "/module" + std::to_string(i % 53) + "/part" + std::to_string(i % 7) + "/file" +
           std::to_string(i) + kExts[i % 6];
}

std::vector<std::string> project_paths(int count) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) paths.push_back(project_path(i));
    return paths;
}

// 200 literal paths (the import's mappings) and 100 wildcard globs of the usual shapes.
std::vector<std::string> mappings(int count) {
    std::vector<std::string> out;
    const int literals = count * 2 / 3;
    for (int i = 0; i < literals; ++i) out.push_back(project_path(i * 97));
    static const char* const kShapes[] = {"src/module{}/**", "**/*.ts",      "docs/*/part{}/*.md", "web/src/**/file{}*",
                                          "tests/module{}/*/*",  "**/part{}/**", "src/*/part{}/file*.cpp"};
    for (int i = literals; i < count; ++i) {
        std::string glob = kShapes[i % 7];
        const auto slot = glob.find("{}");
        if (slot != std::string::npos) glob.replace(slot, 2, std::to_string(i % 11));
        out.push_back(std::move(glob));
    }
    return out;
}

void BM_GlobMappings(benchmark::State& state) {
    const auto paths = project_paths(static_cast<int>(state.range(0)));
    const auto globs = mappings(sized(300, 12));
    std::size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const auto& path : paths) {
            for (const auto& glob : globs) matched += kestrune::util::glob::glob_matches_path(glob, path) ? 1 : 0;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matches"] = static_cast<double>(matched);
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(paths.size() * globs.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GlobMappings)
    ->Arg(sized<std::int64_t>(10'000, 20))
    ->Arg(sized<std::int64_t>(20'000, 40))
    ->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

struct Hostile {
    const char* pattern;
    std::string (*path)(std::size_t bytes);
};

const Hostile kHostile[] = {
    {"**/**/**/**/**/z", [](std::size_t bytes) { return repeated("a/", bytes); }},
    // The same with a trailing `**`, so that matching from the ends cannot settle it.
    {"**/**/**/**/**/z/**", [](std::size_t bytes) { return repeated("a/", bytes); }},
    {"**/a/**/a/**/a/**/z/**", [](std::size_t bytes) { return repeated("a/", bytes); }},
    {"*a*a*a*a*a*b", [](std::size_t bytes) { return repeated("a", bytes); }},
    {"**/*a*a*a*a*b/**/z/**", [](std::size_t bytes) { return repeated("aaaaaaa/", bytes); }},
};

void BM_GlobHostile(benchmark::State& state) {
    const Hostile& hostile = kHostile[state.range(0)];
    const std::string path = hostile.path(static_cast<std::size_t>(state.range(1)));
    bool matched = false;
    for (auto _ : state) {
        matched = kestrune::util::glob::glob_matches_path(hostile.pattern, path);
        benchmark::DoNotOptimize(matched);
    }
    state.SetLabel(std::string(hostile.pattern) + (matched ? " (match)" : " (no match)"));
}
BENCHMARK(BM_GlobHostile)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {sized<std::int64_t>(2048, 64), sized<std::int64_t>(4096, 128)}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
