// The Rust module map and the Rust use reader: throughput (bytes per second) on a generated crate
// shaped like real code, and the time a crafted 1 MiB file costs them.
//   BM_RustModuleMap        the map of a crate of 400 modules (about 8 MB).
//   BM_RustUse              the use reader over the same crate, map included.
//   BM_RustUseCrafted/N     one crafted file of about 1 MiB declared in the same crate: 0 = 10,000
//                           nested `mod x {` blocks holding declarations and uses, 1 = 10,000
//                           nested use braces, 2 = `use` words before one ';', 3 = one path
//                           running through thousands of `use` words. Each must stay within a
//                           small multiple of a plain file's time.
//   BM_RustUseOneLine       every registered reader, as a pass runs them, over one 20 MB file
//                           on a single line, `use` declarations of the crate's
//                           modules one after the other, in the same crate: a generated or
//                           minified source. Aim: 20 MB/s or more; counters `edges` and `peak_mb`
//                           (the process's peak resident size while reading).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context_engine/topology/rust_modules.hpp"
#include "process_memory.hpp"
#include "context_engine/topology/rust_use.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::context_engine::topology;

const std::size_t kModules = kestrune::bench::sized<std::size_t>(400, 4);
const std::size_t kModuleBytes = kestrune::bench::sized<std::size_t>(20'000, 2'000);
const std::size_t kCraftedBytes = kestrune::bench::sized<std::size_t>(1u << 20, 16u << 10);
const std::size_t kOneLineBytes = kestrune::bench::sized<std::size_t>(20'000'000, 64u << 10);

std::string module_text(std::size_t i) {
    const std::string n = std::to_string(i);
    std::string text = "//! Module " + n + ".\nuse std::collections::HashMap;\nuse crate::m" +
                       std::to_string((i + 1) % kModules) + "::{self, Item as Other};\nuse super::m" +
                       std::to_string((i + 2) % kModules) + "::helper;\npub mod inner;\n\n";
    for (std::size_t k = 0; text.size() < kModuleBytes; ++k) {
        const std::string f = std::to_string(k);
        text += "/// Does the " + f + "th thing.\npub fn f" + f + "<'a>(x: &'a str, map: &mut HashMap<String, u32>) -> "
                "Result<String, Error> {\n    let s = \"use crate::not_this; mod nope;\";\n    if let Some(v) = "
                "map.get(x) { return Ok(format!(\"{}{}\", s, v)); }\n    Ok(r#\"raw \"text\"\"#.to_string()) // tail\n}\n\n";
    }
    text += "#[cfg(test)]\nmod tests {\n    use super::*;\n    use crate::m0::Item;\n}\n";
    return text;
}

struct Crate {
    std::vector<SourceFile> files;
    SourceFiles views;
    std::size_t bytes = 0;
};

Crate generated_crate(std::string crafted = {}) {
    Crate crate;
    std::string lib = "#![allow(dead_code)]\n";
    for (std::size_t i = 0; i < kModules; ++i) lib += "pub mod m" + std::to_string(i) + ";\n";
    if (!crafted.empty()) lib += "mod crafted;\n";  // so that the map reads it too
    crate.files.push_back({"src/lib.rs", lib});
    for (std::size_t i = 0; i < kModules; ++i) {
        const std::string n = std::to_string(i);
        crate.files.push_back({"src/m" + n + ".rs", module_text(i)});
        crate.files.push_back({"src/m" + n + "/inner.rs", "use super::super::m0::Item;\npub struct Item;\n"});
    }
    if (!crafted.empty()) crate.files.push_back({"src/crafted.rs", std::move(crafted)});
    for (const auto& file : crate.files) {
        crate.views.push_back(&file);
        crate.bytes += file.content.size();
    }
    return crate;
}

std::string repeated(std::string_view head, std::string_view unit, std::string_view tail) {
    std::string text(head);
    while (text.size() + unit.size() + tail.size() < kCraftedBytes) text += unit;
    text += tail;
    return text;
}

std::string crafted(std::int64_t kind) {
    switch (kind) {
        case 0: return repeated("", "mod x {\n mod y;\n use super::y::Z;\n", "");
        case 1: return repeated("use crate::", "{a::", "b;");
        case 2: return repeated("", "use crate::a ", ";");
        default: return repeated("use crate::a::", "crate::use::", "x;");
    }
}

void BM_RustModuleMap(benchmark::State& state) {
    const Crate crate = generated_crate();
    std::size_t modules = 0;
    for (auto _ : state) {
        const RustModuleMap map = build_rust_module_map(crate.views);
        modules = map.module_files.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crate.bytes));
    state.counters["modules"] = static_cast<double>(modules);
}
BENCHMARK(BM_RustModuleMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RustUse(benchmark::State& state) {
    const Crate crate = generated_crate();
    const auto reader = make_rust_use_extractor();
    std::size_t edges = 0;
    for (auto _ : state) edges = reader->extract(crate.views).edges.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crate.bytes));
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_RustUse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RustUseCrafted(benchmark::State& state) {
    const Crate crate = generated_crate(crafted(state.range(0)));
    const auto reader = make_rust_use_extractor();
    for (auto _ : state) benchmark::DoNotOptimize(reader->extract(crate.views).edges.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crate.bytes));
}
BENCHMARK(BM_RustUseCrafted)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every registered reader that accepts a file reads it, with one pass's shared cell, as the walk
// runs them.
std::size_t read_like_a_pass(const ExtractorRegistry& registry, const Crate& crate) {
    ExtractionPass pass;
    pass.files = crate.views;
    std::size_t edges = 0;
    for (const auto& reader : registry) {
        SourceFiles accepted;
        for (const SourceFile* file : crate.views) {
            if (reader->accepts(file->path)) accepted.push_back(file);
        }
        edges += reader->extract_shared(accepted, pass).edges.size();
    }
    return edges;
}

void BM_RustUseOneLine(benchmark::State& state) {
    std::string line;
    for (std::size_t i = 0; line.size() < kOneLineBytes; ++i) {
        line += "use crate::m" + std::to_string(i % kModules) + "::{self, Item as I" + std::to_string(i) + "}; ";
    }
    const Crate crate = generated_crate(std::move(line));
    const ExtractorRegistry registry = build_extractor_registry();
    std::size_t edges = 0;
    kestrune::bench::reset_peak_rss();
    for (auto _ : state) edges = read_like_a_pass(registry, crate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crate.bytes));
    state.counters["edges"] = static_cast<double>(edges);
    state.counters["peak_mb"] = static_cast<double>(kestrune::bench::status_kib("VmHWM")) / 1024.0;
}
BENCHMARK(BM_RustUseOneLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
