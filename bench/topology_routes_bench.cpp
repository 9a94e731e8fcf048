// The topology reads the page and agents make, on a project of 100,000 nodes and 300,000 edges
// (modules in a ring, each importing the next three). Each iteration answers one request through
// the real router and reads the answer as a client would, chunk by chunk as it comes.
//   BM_TopologyListing100k   GET …/topology: counters `response_mb`, `lock_hold_ms` (the longest
//                            hold of the main lock while answering; aim under 250 ms) and
//                            `peak_mb` (the process's peak resident size over the request, the
//                            seeded database's pages included; aim: bounded, not growing with
//                            the answer).
//   BM_TopologySummary100k   GET …/topology/summary: counters `response_kb`, `lock_hold_ms`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../tests/api/api_test_support.hpp"
#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "lock_hold_db.hpp"
#include "process_memory.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;

const int kNodes = bench::sized(100'000, 200);
constexpr int kImportsPerNode = 3;

struct Seeded {
    testing::TempFolder dir{"bench-topology-routes"};
    std::shared_ptr<app::AppState> state;
};

Seeded& seeded() {
    static Seeded made = [] {
        Seeded s;
        s.state = api::testing::test_state();
        s.state->db = bench::open_lock_hold_db(s.dir.path() / "kestrune.db");
        app::attach_services(*s.state);
        const std::string n = std::to_string(kNodes);
        auto guard = db::lock_db(*s.state->db, "bench::seed");
        if (!guard || !(*guard)->execute_batch(
            "UPDATE project SET mcp_token = 'tok' WHERE id = 'P';"
            "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < " + n + ") "
            "INSERT INTO topology_node (id, project_id, kind, name, source_file) "
            "SELECT 'n' || x, 'P', 'ts_module', printf('src/m%06d.ts', x), printf('src/m%06d.ts', x) FROM i;"
            "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < " + n + "), "
            "k(d) AS (VALUES (1), (2), (3)) "
            "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, source_file, source_line) "
            "SELECT 'P', 'n' || x, 'n' || ((x + d) % " + n + "), 'imports', 'ts_import', printf('src/m%06d.ts', x), d "
            "FROM i, k;")) {
            std::abort();
        }
        return s;
    }();
    return made;
}

// The answer's size, read the way a client reads it: a streamed body chunk by chunk until it ends.
std::size_t answer_bytes(const api::Response& answer) {
    if (!answer.http.stream) return answer.http.body.size();
    std::size_t bytes = 0;
    for (bool closed = false; !closed;) {
        const auto chunks = answer.http.stream->drain(closed);
        for (const auto& chunk : chunks) bytes += chunk.size();
        if (chunks.empty() && !closed) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return bytes;
}

void run_route(benchmark::State& state, const std::string& path, double unit, const char* counter) {
    auto& s = seeded();
    const api::Router router = api::build_router(s.state);
    std::size_t bytes = 0;
    double longest_hold = 0;
    bench::reset_peak_rss();
    for (auto _ : state) {
        logging::Capture capture;
        auto answer = api::testing::run(router, api::testing::make_request("GET", "/api/v1/internal" + path,
                                                                           {{"X-Kestrune-Local-Token", api::testing::kTestToken}}));
        if (answer.status() != 200) state.SkipWithError(("status " + std::to_string(answer.status())).c_str());
        bytes = answer_bytes(answer);
        longest_hold = std::max(longest_hold, bench::longest_hold_ms(capture));
    }
    state.counters[counter] = static_cast<double>(bytes) / unit;
    state.counters["lock_hold_ms"] = longest_hold;
    state.counters["peak_mb"] = static_cast<double>(bench::status_kib("VmHWM")) / 1024.0;
    state.counters["edges"] = kNodes * kImportsPerNode;
}

void BM_TopologyListing100k(benchmark::State& state) { run_route(state, "/project/P/topology", 1e6, "response_mb"); }
void BM_TopologySummary100k(benchmark::State& state) { run_route(state, "/project/P/topology/summary", 1e3, "response_kb"); }

BENCHMARK(BM_TopologyListing100k)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3))->UseRealTime();
BENCHMARK(BM_TopologySummary100k)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3))->UseRealTime();

}  // namespace
