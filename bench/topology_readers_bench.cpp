// The topology readers on real code and on hostile files, each called the way a pass calls it: the
// reader is found by name in the registry, handed the corpus files it accepts, with one
// ExtractionPass over the whole corpus (the Rust module map built before timing, as the first Rust
// reader of a pass would).
//
// - BM_TopologyReader/<reader>/<corpus>: bytes per second over the accepted files; the counters
//   `max_over_median` (the slowest file's time per byte over the median file's, files of at least
//   1 KiB, each read alone) and `files`; the label names the slowest file. Aim: 20 MB/s or more,
//   and no file above ten times the median (a superlinear pattern shows there first).
// - BM_RustModuleMap/<corpus>: building the module map over a whole crate.
// - BM_TopologyCraftedFile/<reader>: one crafted 1 MiB file against that reader's patterns (unclosed
//   CREATE TABLE openings, 10,000 nested `mod x {`, 10,000 nested use braces, unclosed generic and
//   literal openings), read on a thread whose stack is kCraftedStackBytes: a reader that recursed
//   with the nesting would overflow it. The counter `give_ups` counts files a pattern gave up on.
//
// Corpora (Debian packages that scripts/install-deps installs; an absent one is skipped with a
// message on standard error):
// - tokio: the crate sources of librust-tokio-dev (/usr/share/cargo/registry/tokio-<version>);
// - python: the Python 3.11 standard library (/usr/lib/python3.11);
// - cobra: the Go sources of golang-github-spf13-cobra-dev (/usr/share/gocode/src/github.com/spf13/cobra);
// - minified_js: playwright-core's minified HTML report script from web/node_modules (present
//   after scripts/install-deps; KESTRUNE_BENCH_MINIFIED_JS may name another file);
// - generated_js: an 8 MB generated one-line script dense with literals, imports and
//   request/fetch/invoke calls;
// - kotlin: generated Kotlin sources (no Debian package ships a Kotlin or Java source tree);
// - generated_routes: a generated axum-style service of 200 router modules (tokio declares no
//   routes, so there the route reader pays only its substring test).
// Corpus files are placed under folder names that the path-gated readers accept (db_fk wants
// "migration", rust_routes "/api/", ui_rest "App/kestrune/ui/src/" and ".ts"), so each reader
// reads the whole corpus; the folder structure below the placement is kept, so the module map
// finds the same crates and modules.
//
// The smoke run replaces every corpus with a few tiny generated files and the crafted files with
// 64 KiB ones (nesting depths unchanged).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

#include <benchmark/benchmark.h>

#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/rust_modules.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "registration.hpp"
#include "smoke.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune::context_engine::topology;
using kestrune::bench::sized;
using kestrune::bench::smoke_run;

constexpr std::size_t kRatioMinBytes = 1024;
constexpr int kPerFileRepeats = 3;
constexpr std::size_t kCraftedStackBytes = 256 * 1024;
constexpr int kCraftedNesting = 10'000;
// KESTRUNE_BENCH_CRAFTED_BYTES may set another size, to see how a reader's time grows with it.
const std::size_t kCraftedBytes = [] {
    if (const char* bytes = std::getenv("KESTRUNE_BENCH_CRAFTED_BYTES"); bytes != nullptr && *bytes != '\0') {
        return static_cast<std::size_t>(std::strtoull(bytes, nullptr, 10));
    }
    return sized<std::size_t>(1u << 20, 64u << 10);
}();
const std::size_t kGeneratedJsBytes = sized<std::size_t>(8u << 20, 32u << 10);
const int kKotlinFiles = sized(400, 4);

// Placements under which every path-gated reader accepts a corpus's files.
constexpr std::string_view kRustPlace = "srv/api/migrations/";
constexpr std::string_view kUiPlace = "App/kestrune/ui/src/";

struct LoadedCorpus {
    std::string name;
    std::vector<SourceFile> files;
    std::size_t bytes = 0;
};

void add_file(LoadedCorpus& corpus, std::string path, std::string content) {
    if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
    corpus.bytes += content.size();
    corpus.files.push_back({std::move(path), std::move(content)});
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every file below `root` whose name ends with one of `suffixes`, placed under `place`, in path
// order; files that are not UTF-8 are left out as the walk leaves them out.
LoadedCorpus load_tree(std::string name, const fs::path& root, std::string_view place,
                 const std::vector<std::string_view>& suffixes) {
    LoadedCorpus corpus{std::move(name), {}, 0};
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string file_name = it->path().filename().string();
        if (std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return file_name.ends_with(s); })) {
            paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::string content = read_whole(path);
        if (!kestrune::util::text::is_valid_utf8(content)) continue;
        add_file(corpus, std::string(place) + fs::relative(path, root).generic_string(), std::move(content));
    }
    return corpus;
}

std::optional<fs::path> tokio_root() {
    std::error_code ec;
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/usr/share/cargo/registry", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.starts_with("tokio-") && name[6] >= '0' && name[6] <= '9') found = entry.path();
    }
    return found;
}

const fs::path kPythonRoot = "/usr/lib/python3.11";
const fs::path kCobraRoot = "/usr/share/gocode/src/github.com/spf13/cobra";

// The build folder's parent is the source tree (build/kestrune_bench).
fs::path source_tree() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

fs::path minified_js_file() {
    if (const char* path = std::getenv("KESTRUNE_BENCH_MINIFIED_JS"); path != nullptr && *path != '\0') return path;
    return source_tree() / "web/node_modules/playwright-core/lib/vite/htmlReport/report.js";
}

std::string readers_minified_js() {
    std::string text;
    text.reserve(kGeneratedJsBytes + 512);
    for (std::size_t i = 0; text.size() < kGeneratedJsBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "import{a as b" + n + "}from\"./m" + std::to_string(i % 97) + "\";";
        text += "var a" + n + "=function(e,t){if(e.length/t>2)return/[a-z]+\\/x/gi.test(\"str\\\"ing \"+t);";
        text += "const o={k:'v" + n + "',l:`tpl ${e+{k:1}.k} end`};/*c" + n + "*/";
        text += "api.request<T" + n + ">(\"GET\",`/api/v1/tasks/${e}?full=1`);window.fetch(`${base}/api/v1/p/" + n + "`);";
        text += "invoke('cmd_" + n + "',{e});return import(\"./m" + std::to_string(i % 89) + "\").then(m=>m.x/2)};";
    }
    return text;
}

std::string generated_kotlin(int i) {
    std::string text = "package com.acme.p" + std::to_string(i % 40) + "\n\n";
    for (int k = 0; k < 12; ++k) text += "import com.acme.p" + std::to_string((i + k) % 40) + ".Type" + std::to_string(k) + "\n";
    text += "import java.util.List\nimport kotlinx.coroutines.*\n\n";
    for (int f = 0; f < 60; ++f) {
        const std::string n = std::to_string(f);
        text += "/* block\n * import a.b.C\n */\nfun f" + n + "(value: Int): List<String> {\n";
        text += "    // import x.y.Z\n    val s = \"import q.r.S\" + value\n    return listOf(s, \"" + n + "\")\n}\n\n";
    }
    return text;
}

// An axum-style service: a crate root mounting one router module per resource, each with its
// routes, nests and handlers, so the route reader follows mounts, uses and handler sites.
LoadedCorpus generated_routes(int modules) {
    LoadedCorpus corpus{"generated_routes", {}, 0};
    add_file(corpus, "srv/src/main.rs", "mod routes;\n\nfn main() { let _app = routes::app(); }\n");
    std::string routes = "use axum::Router;\n";
    for (int m = 0; m < modules; ++m) routes += "pub mod res" + std::to_string(m) + ";\n";
    routes += "\npub fn app() -> Router {\n    Router::new()\n";
    for (int m = 0; m < modules; ++m) routes += "        .merge(res" + std::to_string(m) + "::router())\n";
    routes += "}\n";
    add_file(corpus, "srv/src/routes/mod.rs", routes);
    for (int m = 0; m < modules; ++m) {
        const std::string n = std::to_string(m);
        std::string text = "use axum::{routing::{get, post}, Router};\nuse crate::routes::res" + n + "::handlers::{list, create};\n\n";
        text += "pub fn router() -> Router {\n    let items = Router::new()\n";
        for (int r = 0; r < 20; ++r) {
            const std::string k = std::to_string(r);
            text += "        .route(\"/items" + k + "/:id\", get(list).post(create).delete(handlers::remove" + k + "))\n";
        }
        text += "        .layer(TraceLayer::new_for_http());\n    Router::new().nest(\"/api/v1/res" + n + "\", items)\n}\n\n";
        text += "pub mod handlers {\n    pub async fn list() -> &'static str { \"[]\" }\n    pub async fn create() {}\n";
        for (int r = 0; r < 20; ++r) text += "    /// Removes one item.\n    pub async fn remove" + std::to_string(r) + "(id: String) { let _ = id; }\n";
        text += "}\n";
        add_file(corpus, "srv/src/routes/res" + n + ".rs", text);
    }
    return corpus;
}

// The tiny fixtures of the smoke run, one or two files per language.
LoadedCorpus smoke_corpus(const std::string& name) {
    LoadedCorpus corpus{name, {}, 0};
    const std::string rust = std::string(kRustPlace) + "tiny/";
    if (name == "tokio") {
        add_file(corpus, rust + "src/lib.rs", "mod net;\npub use crate::net::tcp::Listener;\nconst S: &str = r#\"CREATE TABLE a (id TEXT REFERENCES b(id));\"#;\n");
        add_file(corpus, rust + "src/net/mod.rs", "pub mod tcp;\nfn r() { let a = Router::new().route(\"/x\", get(h)); Router::new().nest(\"/api\", a); }\n#[tauri::command]\nfn h() {}\n");
        add_file(corpus, rust + "src/net/tcp.rs", "pub struct Listener;\nuse super::{h, r};\n");
    } else if (name == "python") {
        add_file(corpus, "app/__init__.py", "");
        add_file(corpus, "app/views.py", "from app.models import User\nfrom .forms import F\nimport os\n");
    } else if (name == "cobra") {
        add_file(corpus, "go.mod", "module example.com/app\n");
        add_file(corpus, "cmd/main.go", "package main\n\nimport (\n\t\"fmt\"\n\tst \"example.com/app/store\"\n)\n");
    } else if (name == "kotlin") {
        add_file(corpus, "src/A.kt", generated_kotlin(0));
    } else if (name == "generated_routes") {
        return generated_routes(2);
    } else {
        add_file(corpus, std::string(kUiPlace) + "generated.ts", readers_minified_js());
    }
    return corpus;
}

// Loads a real corpus, or explains on standard error why it is absent.
std::optional<LoadedCorpus> load_corpus(const std::string& name) {
    if (smoke_run()) return smoke_corpus(name);
    if (name == "tokio") {
        const auto root = tokio_root();
        if (!root) return std::nullopt;
        return load_tree(name, *root, std::string(kRustPlace) + "tokio/", {".rs"});
    }
    if (name == "python") {
        if (!fs::is_directory(kPythonRoot)) return std::nullopt;
        return load_tree(name, kPythonRoot, "python3.11/", {".py", ".pyi"});
    }
    if (name == "cobra") {
        if (!fs::is_directory(kCobraRoot)) return std::nullopt;
        return load_tree(name, kCobraRoot, "cobra/", {".go", "go.mod"});
    }
    if (name == "generated_routes") return generated_routes(200);
    if (name == "kotlin") {
        LoadedCorpus corpus{name, {}, 0};
        for (int i = 0; i < kKotlinFiles; ++i) add_file(corpus, "src/com/acme/p" + std::to_string(i) + ".kt", generated_kotlin(i));
        return corpus;
    }
    LoadedCorpus corpus{name, {}, 0};
    if (name == "minified_js") {
        add_file(corpus, std::string(kUiPlace) + "vendor/report.ts", read_whole(minified_js_file()));
    } else {
        add_file(corpus, std::string(kUiPlace) + "generated.ts", readers_minified_js());
    }
    return corpus;
}

const char* corpus_absence(const std::string& name) {
    if (name == "tokio") return "librust-tokio-dev's crate sources (/usr/share/cargo/registry/tokio-*)";
    if (name == "python") return "the Python 3.11 standard library (/usr/lib/python3.11)";
    if (name == "cobra") return "golang-github-spf13-cobra-dev's Go sources (/usr/share/gocode/src/github.com/spf13/cobra)";
    if (name == "minified_js") return "the minified script (web/node_modules/playwright-core/lib/vite/htmlReport/report.js)";
    return "the corpus";
}

bool corpus_present(const std::string& name) {
    if (smoke_run()) return true;
    if (name == "tokio") return tokio_root().has_value();
    if (name == "python") return fs::is_directory(kPythonRoot);
    if (name == "cobra") return fs::is_directory(kCobraRoot);
    if (name == "minified_js") return fs::is_regular_file(minified_js_file());
    return true;
}

// Corpora are loaded once, on first use, and kept for the run.
const LoadedCorpus& corpus_named(const std::string& name) {
    static std::map<std::string, LoadedCorpus> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) it = loaded.emplace(name, load_corpus(name).value_or(LoadedCorpus{name, {}, 0})).first;
    return it->second;
}

const ExtractorRegistry& registry() {
    static const ExtractorRegistry built = build_extractor_registry();
    return built;
}

const TopologyExtractor* reader_named(std::string_view name) {
    for (const auto& reader : registry()) {
        if (reader->name() == name) return reader.get();
    }
    return nullptr;
}

bool reads_rust(std::string_view reader) { return reader == "rust_use" || reader == "rust_routes"; }

SourceFiles accepted_by(const TopologyExtractor& reader, const SourceFiles& files, std::size_t& bytes) {
    SourceFiles accepted;
    bytes = 0;
    for (const SourceFile* file : files) {
        if (!reader.accepts(file->path)) continue;
        accepted.push_back(file);
        bytes += file->content.size();
    }
    return accepted;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PerFileRatio {
    double max_over_median = 0;
    std::size_t files = 0;
    std::string slowest;
};

// Every accepted file of at least kRatioMinBytes read alone (a pass of its own, so a Rust reader's
// per-call work over the pass is that file's only), best of kPerFileRepeats.
PerFileRatio per_file_ratio(const TopologyExtractor& reader, const SourceFiles& accepted) {
    std::vector<std::pair<double, const SourceFile*>> per_byte;
    for (const SourceFile* file : accepted) {
        if (file->content.size() < kRatioMinBytes && !smoke_run()) continue;
        double best = 1e300;
        for (int r = 0; r < kPerFileRepeats; ++r) {
            ExtractionPass pass;
            pass.files = {file};
            const auto start = std::chrono::steady_clock::now();
            const Extraction out = reader.extract_shared({file}, pass);
            best = std::min(best, seconds_since(start));
            benchmark::DoNotOptimize(out.nodes.data());
        }
        per_byte.emplace_back(best / static_cast<double>(std::max<std::size_t>(file->content.size(), 1)), file);
    }
    PerFileRatio ratio;
    ratio.files = per_byte.size();
    if (per_byte.empty()) return ratio;
    std::vector<double> sorted;
    for (const auto& [seconds, file] : per_byte) sorted.push_back(seconds);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    const double median = sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    const auto worst = std::max_element(per_byte.begin(), per_byte.end());
    ratio.max_over_median = median > 0 ? worst->first / median : 0;
    ratio.slowest = worst->second->path;
    return ratio;
}

void bench_reader(benchmark::State& state, const std::string& reader_name, const std::string& corpus_name) {
    const TopologyExtractor* reader = reader_named(reader_name);
    const LoadedCorpus& files = corpus_named(corpus_name);
    ExtractionPass pass;
    for (const auto& file : files.files) pass.files.push_back(&file);
    std::size_t bytes = 0;
    const SourceFiles accepted = accepted_by(*reader, pass.files, bytes);
    if (accepted.empty()) {
        state.SkipWithError(("no file of the corpus " + corpus_name + " is accepted by " + reader_name).c_str());
        return;
    }
    if (reads_rust(reader_name)) benchmark::DoNotOptimize(&pass.rust_module_map());
    std::size_t nodes = 0;
    std::size_t edges = 0;
    for (auto _ : state) {
        const Extraction out = reader->extract_shared(accepted, pass);
        nodes = out.nodes.size();
        edges = out.edges.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    // Once per benchmark, not per batch of iterations the library asks for.
    static std::map<std::string, PerFileRatio> ratios;
    const std::string key = reader_name + "/" + corpus_name;
    if (!ratios.contains(key)) ratios.emplace(key, per_file_ratio(*reader, accepted));
    const PerFileRatio& ratio = ratios.at(key);
    state.counters["max_over_median"] = ratio.max_over_median;
    state.counters["files"] = static_cast<double>(accepted.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["edges"] = static_cast<double>(edges);
    state.SetLabel("slowest " + ratio.slowest);
}

void bench_module_map(benchmark::State& state, const std::string& corpus_name) {
    const LoadedCorpus& files = corpus_named(corpus_name);
    SourceFiles all;
    for (const auto& file : files.files) all.push_back(&file);
    std::size_t modules = 0;
    std::size_t crates = 0;
    for (auto _ : state) {
        const RustModuleMap map = build_rust_module_map(all);
        modules = map.file_modules.size();
        crates = map.crate_roots.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(files.bytes));
    state.counters["files"] = static_cast<double>(all.size());
    state.counters["crates"] = static_cast<double>(crates);
    state.counters["modules"] = static_cast<double>(modules);
}

// ---- Crafted files -------------------------------------------------------------------------

std::string repeated_to(std::string_view head, std::string_view unit, std::size_t bytes) {
    std::string text(head);
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

std::string nested(std::string_view open, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    return text;
}

std::string nested_use_statement() {
    std::string text = "use a::" + nested("{b::", kCraftedNesting) + "c";
    text.append(static_cast<std::size_t>(kCraftedNesting), '}');
    return text + ";\n";
}

// The crafted files of one case, named after the reader they are written against.
std::vector<SourceFile> crafted_files(std::string_view reader) {
    const std::size_t n = kCraftedBytes;
    if (reader == "db_fk") {
        return {{"src/db/migrations/big.rs", repeated_to("const M: &str = r#\"", "CREATE TABLE t (id INTEGER REFERENCES u(id),\n", n)}};
    }
    if (reader == "go_import") {
        return {{"go.mod", "module example.com/app\n"},
                {"big/big.go", repeated_to("package big\nimport (\n", "\tx \"example.com/app/" + std::string(2000, 'a') + "\n", n)}};
    }
    if (reader == "kotlin_import") {
        std::string dotted;
        for (int i = 0; i < 2000; ++i) dotted += "a.";
        return {{"src/Big.kt", repeated_to("package a\n", "import " + dotted + "\nimport a." + std::string(2000, '*') + "(\n", n)}};
    }
    if (reader == "python_import") {
        std::string dotted;
        for (int i = 0; i < 2000; ++i) dotted += "a.";
        return {{"app/__init__.py", ""}, {"app/big.py", repeated_to("", "from " + dotted + " imp\nfrom " + std::string(2000, '.') + "\n", n)}};
    }
    if (reader == "rust_use") {
        return {{"src/lib.rs", repeated_to("", nested_use_statement(), n)}};
    }
    if (reader == "rust_routes" || reader == "rust_routes_unclosed") {
        // Mounts chained through 100 variables; the unclosed variant leaves every other route's
        // last method call open to the end of the file.
        const bool unclosed = reader == "rust_routes_unclosed";
        std::string unit;
        for (int i = 0; i < 100; ++i) {
            const std::string me = "r" + std::to_string(i);
            const std::string prev = "r" + std::to_string(i == 0 ? 99 : i - 1);
            unit += "let " + me + " = Router::new().nest(\"/p\", " + prev + ").merge(" + prev + ").route(\"/a\", get(h).post(x::<T>";
            unit += unclosed && i % 2 == 1 ? "\n" : "));\n";
        }
        return {{"src/api/mod.rs", repeated_to("fn app() {\n" + nested("mod x {\n", kCraftedNesting), unit, n)}};
    }
    if (reader == "tauri_ipc") {
        return {{"src/commands.rs", repeated_to("", "#[tauri::command]\npub async f(" + std::string(150, ' ') + "\n", n)},
                {"ui/src/big.ts", repeated_to("", "invoke<" + std::string(180, 'T') + "invoke (`" , n)}};
    }
    if (reader == "ui_rest") {
        return {{std::string(kUiPlace) + "big.ts",
                 repeated_to("", "api.request<" + std::string(190, 'T') + "request<T>(\"GET\" , fetch(\"/api/v1/" + std::string(100, 'x') + "\", ", n)}};
    }
    // ts_import and any later reader: unclosed import forms.
    return {{std::string(kUiPlace) + "big.ts", repeated_to("", "import { a, b, c, d as e, f, import(\"./x\" + export * from ", n)}};
}

struct CraftedRun {
    const TopologyExtractor* reader;
    const std::vector<SourceFile>* files;
    std::size_t give_ups = 0;
    std::size_t nodes = 0;
};

void* run_crafted(void* arg) {
    auto* run = static_cast<CraftedRun*>(arg);
    RegexGiveUpTally tally;
    ExtractionPass pass;
    for (const auto& file : *run->files) pass.files.push_back(&file);
    std::size_t bytes = 0;
    const Extraction out = run->reader->extract_shared(accepted_by(*run->reader, pass.files, bytes), pass);
    run->nodes = out.nodes.size() + out.edges.size();
    run->give_ups = tally.files();
    return nullptr;
}

// The reader on a thread of its own with a small stack: a reader whose depth grew with the
// nesting would crash the program here.
bool run_on_small_stack(CraftedRun& run) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kCraftedStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, run_crafted, &run) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

void bench_crafted(benchmark::State& state, const std::string& crafted, const std::string& reader_name) {
    const std::vector<SourceFile> files = crafted_files(crafted);
    CraftedRun run{reader_named(reader_name), &files, 0, 0};
    std::size_t bytes = 0;
    for (const auto& file : files) bytes += file.content.size();
    for (auto _ : state) {
        if (!run_on_small_stack(run)) {
            state.SkipWithError("could not start the reader's thread");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["give_ups"] = static_cast<double>(run.give_ups);
    state.counters["drafts"] = static_cast<double>(run.nodes);
    state.counters["stack_kib"] = static_cast<double>(kCraftedStackBytes / 1024);
}

void bench_crafted_module_map(benchmark::State& state) {
    std::string text = nested("mod x {\n", kCraftedNesting) + "#[path = \"../../../../y.rs\"] mod y;\nmod z;\n";
    text = repeated_to(text, "mod w { mod v; } fn f() { mod u { } }\n", kCraftedBytes);
    const std::vector<SourceFile> files{{"src/lib.rs", text}, {"src/z.rs", "mod q;\n"}};
    const SourceFiles all{&files[0], &files[1]};
    for (auto _ : state) benchmark::DoNotOptimize(build_rust_module_map(all).file_modules.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

struct ReaderCorpus {
    const char* reader;
    const char* corpus;
};

// Which corpus is real code for which reader.
constexpr ReaderCorpus kReaderCorpora[] = {
    {"db_fk", "tokio"},
    {"go_import", "cobra"},
    {"kotlin_import", "kotlin"},
    {"python_import", "python"},
    {"rust_routes", "tokio"},
    {"rust_routes", "generated_routes"},
    {"rust_use", "tokio"},
    {"tauri_ipc", "tokio"},
    {"tauri_ipc", "minified_js"},
    {"tauri_ipc", "generated_js"},
    {"ts_import", "minified_js"},
    {"ts_import", "generated_js"},
    {"ui_rest", "minified_js"},
    {"ui_rest", "generated_js"},
};

void register_reader_benchmarks() {
    std::map<std::string, bool> said_absent;
    for (const auto& [reader, corpus_name] : kReaderCorpora) {
        if (reader_named(reader) == nullptr) {
            if (!said_absent[reader]) {
                std::fprintf(stderr, "topology readers bench: the registry has no reader %s; its benchmarks are left out\n", reader);
            }
            said_absent[reader] = true;
            continue;
        }
        if (!corpus_present(corpus_name)) {
            if (!said_absent[corpus_name]) {
                std::fprintf(stderr, "topology readers bench: %s is not installed (scripts/install-deps installs it); "
                                     "the benchmarks on it are skipped\n", corpus_absence(corpus_name));
            }
            said_absent[corpus_name] = true;
            continue;
        }
        const std::string r = reader;
        const std::string c = corpus_name;
        benchmark::RegisterBenchmark(("BM_TopologyReader/" + r + "/" + c).c_str(), [r, c](benchmark::State& state) { bench_reader(state, r, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (corpus_present("tokio")) {
        benchmark::RegisterBenchmark("BM_RustModuleMap/tokio", [](benchmark::State& state) { bench_module_map(state, "tokio"); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const auto& reader : registry()) {
        std::vector<std::string> cases{std::string(reader->name())};
        if (reader->name() == "rust_routes") cases.push_back("rust_routes_unclosed");
        for (const std::string& crafted : cases) {
            const std::string r(reader->name());
            benchmark::RegisterBenchmark(("BM_TopologyCraftedFile/" + crafted).c_str(),
                                         [crafted, r](benchmark::State& state) { bench_crafted(state, crafted, r); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("BM_TopologyCraftedFile/rust_module_map", bench_crafted_module_map)->Unit(benchmark::kMillisecond)->UseRealTime();
}

const kestrune::bench::LateRegistration kReaderBenchmarks(register_reader_benchmarks);

}  // namespace
