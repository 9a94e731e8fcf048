// The topology reads the page and agents make, on a project of 50,000 nodes and 150,000 edges
// (modules in a ring, each importing the next three). Each iteration answers one request through
// the real router, whose body reads the whole graph under the main lock.
//   BM_TopologyListing50k   GET …/topology: counter `response_mb`.
//   BM_TopologySummary50k   GET …/topology/summary: counter `response_kb`.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/api/api_test_support.hpp"
#include "api/routes.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const int kNodes = bench::sized(50'000, 200);
constexpr int kImportsPerNode = 3;

std::shared_ptr<app::AppState> seeded_state() {
    const std::string n = std::to_string(kNodes);
    return api::testing::test_state_with_main_db(
        "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'P', '', 'tok');"
        "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < " + n + ") "
        "INSERT INTO topology_node (id, project_id, kind, name, source_file) "
        "SELECT 'n' || x, 'P', 'ts_module', printf('src/m%06d.ts', x), printf('src/m%06d.ts', x) FROM i;"
        "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < " + n + "), "
        "k(d) AS (VALUES (1), (2), (3)) "
        "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, source_file, source_line) "
        "SELECT 'P', 'n' || x, 'n' || ((x + d) % " + n + "), 'imports', 'ts_import', printf('src/m%06d.ts', x), d FROM i, k;");
}

void run_route(benchmark::State& state, const std::string& path, double unit, const char* counter) {
    auto app_state = seeded_state();
    const api::Router router = api::build_router(app_state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = api::testing::run(router, api::testing::make_request("GET", "/api/v1/internal" + path,
                                                                           {{"X-Kestrune-Local-Token", api::testing::kTestToken}}));
        if (answer.status() != 200) state.SkipWithError(("status " + std::to_string(answer.status())).c_str());
        bytes = answer.http.body.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters[counter] = static_cast<double>(bytes) / unit;
    state.counters["edges"] = kNodes * kImportsPerNode;
}

void BM_TopologyListing50k(benchmark::State& state) { run_route(state, "/project/P/topology", 1e6, "response_mb"); }
void BM_TopologySummary50k(benchmark::State& state) { run_route(state, "/project/P/topology/summary", 1e3, "response_kb"); }

BENCHMARK(BM_TopologyListing50k)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));
BENCHMARK(BM_TopologySummary50k)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

}  // namespace
