// Context pointers of one project under the main lock, as GET /api/v1/mcp/context-pointers runs
// them: 3,000 context nodes (1,000 with tasks of mixed status, half with a file mapping), 5,000
// edges and 5,000 topology nodes.
//   BM_ContextPointers/<text>   p50_ms and p99_ms of the whole resolution, longest_hold_ms of the
//                               main lock; texts: 0 a common word with a rare one, 1 a sentence
//                               of which every word hits, 2 stop words only (map and staleness)
// Aim: p99 and lock hold under 200 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/queries/spec_search.hpp"
#include "lock_hold_db.hpp"
#include "services/context/context_pointers.hpp"
#include "smoke.hpp"

namespace {

// Label of the measured lock hold. The same constant goes to the resolution and to
// longest_hold_ms, so the counter picks out this hold and not the one named bench::fill.
constexpr const char* kHolder = "context_node_mcp::resolve_context_pointers_mcp";

// The placeholders are {0} nodes, {1} tasks, {2} edges and {3} topology nodes. The rows come from
// seq, which holds 0 to 10,000, so a count above 10,001 would silently insert fewer rows. Edges
// past the node count repeat earlier pairs under another relationship: with 3,000 nodes, values 0
// and 3,000 both link n0 to n13, first as depends_on, then as related_to. Mappings use even folder
// numbers below 100 while topology files spread over 200 folders, so only a quarter of those
// folders match a glob.
std::string pointers_fill_sql(std::int64_t nodes, std::int64_t tasks, std::int64_t edges, std::int64_t topology) {
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 10000) SELECT v FROM k;
    INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'Build', 1);
    INSERT INTO task (id, phase_id, name, status, task_order)
        SELECT 't' || value, 'ph', 'Task ' || value,
               CASE value % 4 WHEN 0 THEN 'pending' WHEN 1 THEN 'in_progress' WHEN 2 THEN 'review' ELSE 'done' END, value
        FROM seq WHERE value < {1};
    INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, task_id, updated_at)
        SELECT 'n' || value, 'P', 'Node w' || (value % 700),
               CASE value % 3 WHEN 0 THEN 'rule' WHEN 1 THEN 'spec' ELSE 'standard' END,
               CASE value % 3 WHEN 0 THEN 'project' WHEN 1 THEN 'domain' ELSE 'feature' END,
               CASE value % 3 WHEN 0 THEN '' ELSE 'area' || (value % 11) END,
               CASE WHEN value % 3 = 0 THEN 'The gateway routes w' ELSE 'The scheduler batches w' END ||
               (value % 613) || ' requests' || CASE WHEN value % 5 = 0 THEN ' with routing tables' ELSE '' END ||
               '; tokens expire after w' || (value % 89) || ' minutes.' || char(10) || printf('%.600c', 'x'),
               CASE WHEN value < {1} THEN 't' || value END,
               strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (value % 40) || ' days')
        FROM seq WHERE value < {0};
    INSERT INTO context_edge (source_node_id, target_node_id, relationship, origin, confidence)
        SELECT 'n' || (value % {0}), 'n' || ((value * 7 + 13) % {0}),
               CASE WHEN value < {0} THEN 'depends_on' ELSE 'related_to' END, 'auto',
               CASE WHEN value % 2 = 0 THEN 0.8 END
        FROM seq WHERE value < {2};
    INSERT INTO file_mapping (project_id, glob_pattern, context_node_id)
        SELECT 'P', 'src/mod' || (value % 100) || '/**', 'n' || value FROM seq WHERE value < {0} AND value % 2 = 0;
    INSERT INTO topology_node (id, project_id, kind, name, source_file)
        SELECT 'c' || value, 'P', CASE value % 2 WHEN 0 THEN 'module' ELSE 'function' END, 'item' || value,
               'src/mod' || (value % 200) || '/f' || value || '.rs'
        FROM seq WHERE value < {3};
    COMMIT;
    DROP TABLE temp.seq;
)sql", nodes, tasks, edges, topology);
}

// Builds the database on the first call and hands the same one to later runs. The folder is
// declared before the pointer because statics are destroyed in reverse order, so the pointer is
// released first.
std::shared_ptr<kestrune::db::DbMutex> pointers_db() {
    static const kestrune::testing::TempFolder dir("bench-context-pointers");
    static std::shared_ptr<kestrune::db::DbMutex> made;
    // A filled database is the only kind returned here, since every failure during the fill aborts
    // the process.
    if (made) return made;
    made = kestrune::bench::open_lock_hold_db(dir / "kestrune.db");
    using kestrune::bench::sized;
    const auto nodes = sized<std::int64_t>(3000, 30);
    auto held = kestrune::db::lock_db(made, "bench::fill");
    if (!held) std::abort();
    kestrune::db::Connection& connection = **held;
    const std::string fill = pointers_fill_sql(nodes, sized<std::int64_t>(1000, 10), sized<std::int64_t>(5000, 50),
                                      sized<std::int64_t>(5000, 50));
    if (auto filled = connection.execute_batch(fill); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    // One transaction around all the index writes spares a commit for each node.
    if (!connection.execute_batch("BEGIN;")) std::abort();
    // The fill inserts its rows with plain SQL, so the search entry of each node is built here,
    // for the same ids n0 to n(nodes - 1).
    for (std::int64_t i = 0; i < nodes; ++i) {
        if (!kestrune::db::queries::reindex_search_entry(connection, "context_node", fmt::format("n{}", i))) std::abort();
    }
    if (!connection.execute_batch("COMMIT;")) std::abort();
    return made;
}

constexpr std::array<const char*, 3> kTexts = {
    "Fix the gateway for w17",
    "Fix the API-gateway routing and the scheduler batches",
    "is it ok?",
};

void BM_ContextPointers(benchmark::State& state) {
    // Fetched before the capture and the loop, so building the database stays out of the samples.
    const auto db = pointers_db();
    const char* text = kTexts[static_cast<std::size_t>(state.range(0))];
    kestrune::logging::Capture capture;
    std::vector<double> millis;
    for (auto _ : state) {
        // Each call is timed separately because percentiles need single samples. The time includes
        // any wait for the lock, but not the release of the result.
        const auto start = std::chrono::steady_clock::now();
        auto map = kestrune::services::context::resolve_context_pointers_locked(db, kHolder, "P", text, {}, false);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!map) {
            state.SkipWithError("the resolution failed");
            return;
        }
        benchmark::DoNotOptimize(map);
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(millis.begin(), millis.end());
    // With an even number of samples this takes the upper of the two middle ones.
    state.counters["p50_ms"] = millis.empty() ? 0.0 : millis[millis.size() / 2];
    // Of 200 sorted samples this takes index 198, the second largest. Up to 100 samples it is
    // simply the slowest call.
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    state.counters["longest_hold_ms"] = kestrune::bench::longest_hold_ms(capture, kHolder);
}
// The range gives the indexes into kTexts, both ends included, so it must grow with that array.
BENCHMARK(BM_ContextPointers)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
