// The Rust route reader's throughput (bytes per second) on router code of the usual shape, and on
// crafted files that would cost a reader quadratic time if it rescanned text per match: deep
// brackets around a route, thousands of routes in one function, signatures and `let` heads that
// never close, and `use` words before one ';'. Each should stay near the usual shape's rate.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context_engine/topology/rust_routes.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::context_engine::topology;

const std::size_t kBytes = kestrune::bench::sized<std::size_t>(8u << 20, 32u << 10);

std::string repeated(std::string_view head, std::string_view unit, std::string_view tail) {
    std::string text(head);
    while (text.size() < kBytes) text += unit;
    return text += tail;
}

std::string router_code() {
    std::string text = "use crate::api::handlers::{list, create};\n";
    for (std::size_t i = 0; text.size() < kBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "/// Routes of area " + n + ".\npub fn area" + n + "(state: AppState) -> Router {\n"
                "    let items = Router::new()\n        .route(\"/items/:id\", get(handlers::show).delete(handlers::remove))\n"
                "        .route(\"/items\", get(list).post(create));\n"
                "    let admin = Router::new().nest(\"/admin\", items).layer(auth_layer(&state));\n"
                "    Router::new().nest(\"/area" + n + "\", admin).merge(health_routes()).with_state(state)\n}\n\n";
    }
    return text;
}

void run_reader(benchmark::State& state, const std::string& text) {
    const SourceFile file{"src/api/mod.rs", text};
    const SourceFiles files{&file};
    const auto reader = make_rust_routes_extractor();
    std::size_t nodes = 0;
    for (auto _ : state) nodes = reader->extract(files).nodes.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_RustRoutesRouterCode(benchmark::State& state) {
    static const std::string text = router_code();
    run_reader(state, text);
}
BENCHMARK(BM_RustRoutesRouterCode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same code as a project holds it: route files of about 16 KB each.
void BM_RustRoutesRouterFiles(benchmark::State& state) {
    static const std::vector<SourceFile> files = [] {
        constexpr std::size_t kFileBytes = 16u << 10;
        const std::string text = router_code();
        std::vector<SourceFile> split;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find("\n\n", std::min(start + kFileBytes, text.size()));
            end = end == std::string::npos ? text.size() : end + 2;
            split.push_back({"src/api/area" + std::to_string(split.size()) + "/mod.rs", text.substr(start, end - start)});
            start = end;
        }
        return split;
    }();
    SourceFiles views;
    std::size_t bytes = 0;
    for (const SourceFile& file : files) {
        views.push_back(&file);
        bytes += file.content.size();
    }
    const auto reader = make_rust_routes_extractor();
    std::size_t nodes = 0;
    for (auto _ : state) nodes = reader->extract(views).nodes.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_RustRoutesRouterFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RustRoutesCrafted(benchmark::State& state) {
    static const std::string shapes[] = {
        repeated("fn f() -> Router {\n", "Router::new().merge((", "Router::new().route(\"/x\", get(h))"),
        repeated("fn f() -> Router {\n    Router::new()", ".route(\"/r\", get(h))", "\n}\n"),
        repeated("", "fn a(let b: ", "Router::new().route(\"/s\", get(h))"),
        repeated("fn f() {", "let a = (let b = (", "Router::new().route(\"/s\", get(h))"),
        repeated("", "use a::{b, c} use ", "; Router::new().route(\"/s\", get(h))"),
    };
    run_reader(state, shapes[state.range(0)]);
}
BENCHMARK(BM_RustRoutesCrafted)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
