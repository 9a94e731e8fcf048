// Throughput (bytes per second) of the three line-based import readers (Python, Kotlin/Java, Go)
// on generated project sources of ordinary shape (16 KB files: the imports, then code), and on crafted files built to make a line
// pattern backtrack over long lines or the package test walk many members: the readers are meant
// to stay linear on both.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context_engine/topology/go_import.hpp"
#include "context_engine/topology/kotlin_import.hpp"
#include "context_engine/topology/python_import.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::context_engine::topology;

// Times three import readers through one path: `corpus` or `crafted` builds the files and a list
// of pointers to them, and `run` passes that list to the reader and reports bytes per second and
// edges. The project benchmarks combine a language's head function, called once per file, with its
// body function, called until the file is full. The crafted ones repeat one hostile line in a
// single large file. Each corpus is a function-local static, so building it stays outside the
// timed loop.
const std::size_t kProjectBytes = kestrune::bench::sized<std::size_t>(8u << 20, 64u << 10);
const std::size_t kCraftedBytes = kestrune::bench::sized<std::size_t>(1u << 20, 16u << 10);
constexpr std::size_t kFileBytes = 16 * 1024;

// `views` points into `files`, so `files` must not grow or be reassigned once `views` is filled.
// Moving a corpus keeps the pointers good, because the vector hands over its buffer; a copy's
// views would still point into the source object.
struct Corpus {
    std::vector<SourceFile> files;
    SourceFiles views;
    std::size_t bytes = 0;
};

// Files of about kFileBytes each: `head(i)` (the imports) once, then `body(i, j)` blocks of code;
// `extra` files first.
template <typename Head, typename Body>
Corpus corpus(std::size_t total, std::vector<SourceFile> extra, const char* extension, Head head, Body body) {
    // Sizes are checked before a block is added, so a file ends at or just past 16 KiB. For 8 MiB
    // that gives at most 512 generated files, and for 64 KiB at most four.
    Corpus c;
    c.files = std::move(extra);
    for (std::size_t i = 0; c.bytes < total; ++i) {
        // Folders repeat every 50 files: m0 and m50 both land in src/pkg0.
        SourceFile file{"src/pkg" + std::to_string(i % 50) + "/m" + std::to_string(i) + extension, head(i)};
        for (std::size_t j = 0; file.content.size() < kFileBytes; ++j) file.content += body(i, j);
        // Only generated files count here; the bytes of `extra` are left out, whereas `crafted`
        // counts its extra files too.
        c.bytes += file.content.size();
        c.files.push_back(std::move(file));
    }
    // Runs after the last `push_back`, since growth of `files` would move the elements and leave
    // earlier pointers dangling.
    for (const auto& file : c.files) c.views.push_back(&file);
    return c;
}

// One file made of `line` repeated up to `kCraftedBytes`, placed after the `extra` files. The last
// copy is kept whole, so the file may run past the limit.
Corpus crafted(std::string path, const std::string& line, std::vector<SourceFile> extra = {}) {
    Corpus c;
    c.files = std::move(extra);
    SourceFile file{std::move(path), ""};
    while (file.content.size() < kCraftedBytes) file.content += line;
    c.files.push_back(std::move(file));
    for (const auto& f : c.files) {
        c.views.push_back(&f);
        c.bytes += f.content.size();
    }
    return c;
}

void run(benchmark::State& state, const TopologyExtractor& reader, const Corpus& c) {
    std::size_t edges = 0;
    for (auto _ : state) {
        const Extraction extraction = reader.extract(c.views);
        edges = extraction.edges.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.bytes));
    state.counters["edges"] = static_cast<double>(edges);
}

std::string python_head(std::size_t i) {
    const std::string n = std::to_string(i);
    // Mixes standard, relative and absolute imports. Of the `app` modules named here, the corpus
    // holds only app/__init__.py, passed in as an extra file.
    return "\"\"\"Module " + n + ".\"\"\"\nfrom __future__ import annotations\n\nimport os\nimport sys\n"
           "from typing import Any, Iterable\n\nfrom .models import User, Group\nfrom ..util import helper\n"
           "from app.services.s" + std::to_string(i % 40) + " import run\nfrom app import settings\n\n";
}

std::string python_body(std::size_t i, std::size_t j) {
    const std::string n = std::to_string(i) + "_" + std::to_string(j);
    // The docstring, the trailing comment and `yield from` all contain the word `from` without
    // importing anything.
    return "\nclass Handler" + n + ":\n    \"\"\"Reads rows from the store and yields them.\"\"\"\n\n"
           "    def __init__(self, store: Any) -> None:\n        self.store = store  # taken from the caller\n\n"
           "    def rows(self, keys: Iterable[str]) -> Iterable[dict]:\n        for key in keys:\n"
           "            row = self.store.get(key)\n            if row is None:\n                continue\n"
           "            yield from helper(row, settings.LIMIT)\n";
}

std::string kotlin_head(std::size_t i) {
    // Packages repeat every 60 files but folders every 50, so package and folder do not line up:
    // m0 in src/pkg0 and m60 in src/pkg10 both declare com.acme.m0. `com.acme.util` is declared by
    // the extra file util/Strings.kt.
    return "package com.acme.m" + std::to_string(i % 60) + "\n\nimport com.acme.util.Strings\nimport com.acme.model.*\n"
           "import java.util.List\nimport kotlinx.coroutines.flow.Flow\nimport org.slf4j.LoggerFactory as Log\n"
           "// import com.acme.old.Thing\n\n";
}

std::string kotlin_body(std::size_t i, std::size_t j) {
    const std::string n = std::to_string(i) + "_" + std::to_string(j);
    return "/**\n * Loads the rows that the importer " + n + " staged.\n */\nclass Loader" + n +
           "(private val store: Store) {\n    private val log = Log.getLogger(Loader" + n + "::class.java)\n\n"
           "    fun load(keys: List<String>): List<Row> {\n        log.info(\"loading {} rows\", keys.size)\n"
           "        return keys.mapNotNull { store.get(Strings.trim(it)) }\n    }\n}\n";
}

std::string go_head(std::size_t i) {
    // Covers the grouped, aliased, blank and single-line import forms. Four paths start with the
    // module name in the extra go.mod; the other three lie outside it.
    return "// Package m" + std::to_string(i) + " serves the rows.\npackage m\n\nimport (\n\t\"context\"\n\t\"fmt\"\n\n"
           "\tstore \"example.com/app/store\"\n\t_ \"example.com/app/drivers/pg\"\n\t\"example.com/app/internal/rows\"\n"
           "\t\"github.com/x/y\"\n)\n\nimport \"example.com/app/log\"\n\n";
}

std::string go_body(std::size_t i, std::size_t j) {
    const std::string n = std::to_string(i) + "_" + std::to_string(j);
    // The word `import` also turns up in the doc comment and inside the error's format string,
    // where it starts no import.
    return "// Load" + n + " reads the rows the importer staged.\nfunc Load" + n +
           "(ctx context.Context, s *store.Store, keys []string) ([]rows.Row, error) {\n"
           "\tout := make([]rows.Row, 0, len(keys))\n\tfor _, k := range keys {\n\t\tr, err := s.Get(ctx, k)\n"
           "\t\tif err != nil {\n\t\t\treturn nil, fmt.Errorf(\"import %q: %w\", k, err)\n\t\t}\n"
           "\t\tout = append(out, r)\n\t}\n\tlog.Debug(\"loaded\", len(out))\n\treturn out, nil\n}\n\n";
}

void BM_PythonImportProject(benchmark::State& state) {
    static const Corpus c = corpus(kProjectBytes, {{"app/__init__.py", ""}}, ".py", python_head, python_body);
    run(state, *make_python_import_extractor(), c);
}
BENCHMARK(BM_PythonImportProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KotlinImportProject(benchmark::State& state) {
    static const Corpus c = corpus(kProjectBytes, {{"util/Strings.kt", "package com.acme.util\n"}}, ".kt", kotlin_head, kotlin_body);
    run(state, *make_kotlin_import_extractor(), c);
}
BENCHMARK(BM_KotlinImportProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoImportProject(benchmark::State& state) {
    static const Corpus c = corpus(kProjectBytes, {{"go.mod", "module example.com/app\n\ngo 1.22\n"}}, ".go", go_head, go_body);
    run(state, *make_go_import_extractor(), c);
}
BENCHMARK(BM_GoImportProject)->Unit(benchmark::kMillisecond)->UseRealTime();

// Long lines that make each pattern run to the line's end and back: dots with no import word,
// a dotted path that never reaches a '.' plus letter, a quote that never closes, a name that
// never meets its quote.
void BM_PythonImportCrafted(benchmark::State& state) {
    // A line is 8,205 bytes, so 1 MiB takes 128 of them. `importx` matches the keyword up to its
    // last letter, which puts the failure at the far end of the line.
    static const Corpus c = crafted("m.py", "from " + std::string(4096, '.') + std::string(4096, ' ') + "importx\n");
    run(state, *make_python_import_extractor(), c);
}
BENCHMARK(BM_PythonImportCrafted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KotlinImportCrafted(benchmark::State& state) {
    std::vector<SourceFile> packages;
    // Each of these 2,000 packages shares `a.a` with the deep import below and differs from it in
    // the third segment.
    for (int i = 0; i < 2000; ++i) packages.push_back({"p/P" + std::to_string(i) + ".kt", "package a.a.b" + std::to_string(i)});
    std::string deep;
    while (deep.size() < 8192) deep += "a.";
    // `deep` is 8,192 characters, or 4,096 one-letter segments. The second import is one segment
    // of the same length that ends in a bare dot.
    static const Corpus c = crafted("A.kt", "import " + deep + "a\nimport " + std::string(8192, 'a') + ".\n", std::move(packages));
    run(state, *make_kotlin_import_extractor(), c);
}
BENCHMARK(BM_KotlinImportCrafted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoImportCrafted(benchmark::State& state) {
    // The group is never closed, so each repeat opens another `import (` inside it. One repeat is
    // 16,400 bytes, and 1 MiB takes 64.
    static const Corpus c = crafted("main.go",
                                    "import (\n\"" + std::string(8192, 'x') + "\nname" + std::string(8192, ' ') + "\n",
                                    {{"go.mod", "module example.com/app\n"}});
    run(state, *make_go_import_extractor(), c);
}
BENCHMARK(BM_GoImportCrafted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
