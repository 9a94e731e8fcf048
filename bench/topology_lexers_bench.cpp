// The source lexers' throughput (bytes per second) on a large minified script, the shape that
// costs them most (one line, dense literals and regex-or-division decisions), and the whole
// TypeScript/JavaScript import reader over the same text.
//
// The text is generated (about 8 MB, one line); KESTRUNE_BENCH_MINIFIED_JS may name a real file
// to read instead (for example a bundled library from web/node_modules).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/ts_import.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::context_engine::topology;

const std::size_t kMinifiedBytes = kestrune::bench::sized<std::size_t>(8u << 20, 64u << 10);

std::string generated_minified_js() {
    std::string text;
    text.reserve(kMinifiedBytes + 512);
    for (std::size_t i = 0; text.size() < kMinifiedBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "var a" + n + "=function(e,t){if(e.length/t>2)return/[a-z]+\\/x/gi.test(\"str\\\"ing \"+t);";
        text += "const o={k:'v" + n + "',l:`tpl ${e+{k:1}.k} end`};/*c" + n + "*/";
        text += "return import(\"./m" + std::to_string(i % 97) + "\").then(m=>m.x/2)};";
    }
    return text;
}

std::string generated_rust() {
    std::string text;
    text.reserve(kMinifiedBytes + 512);
    for (std::size_t i = 0; text.size() < kMinifiedBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "/// Doc " + n + "\nfn f" + n + "<'a>(x: &'a str) -> String { let c = '\\n'; let r = r#\"raw \"q\"\"#; ";
        text += "/* outer /* inner */ */ format!(\"{}{}\", x, c) } // tail\n";
    }
    return text;
}

const std::string& minified_js() {
    static const std::string text = [] {
        if (const char* path = std::getenv("KESTRUNE_BENCH_MINIFIED_JS"); path != nullptr && *path != '\0') {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            if (!all.str().empty()) return all.str();
        }
        return generated_minified_js();
    }();
    return text;
}

void BM_LexJsMinified(benchmark::State& state) {
    const std::string& text = minified_js();
    for (auto _ : state) {
        const LexedSource lexed = lex_js(text);
        benchmark::DoNotOptimize(lexed.code.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LexJsMinified)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LexRust(benchmark::State& state) {
    static const std::string text = generated_rust();
    for (auto _ : state) {
        const LexedSource lexed = lex_rust(text);
        benchmark::DoNotOptimize(lexed.code.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LexRust)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lexing plus the three import patterns, alias discovery and resolution, on one large file.
void BM_TsImportMinified(benchmark::State& state) {
    const SourceFile file{"web/dist/bundle.js", minified_js()};
    const SourceFiles files{&file};
    const auto reader = make_ts_import_extractor();
    std::size_t edges = 0;
    for (auto _ : state) {
        const Extraction extraction = reader->extract(files);
        edges = extraction.edges.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.content.size()));
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_TsImportMinified)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
