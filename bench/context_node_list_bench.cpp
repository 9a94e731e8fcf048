// The Spec panel's node list over a project of 5,000 context nodes (a third of them standards,
// 3,000 file mappings of which a tenth are literal paths, one create operation per node with a
// tenth of them by the import): the first page as the list route builds it, with the
// imported-set query and the hidden-node computation it runs under the lock for every page.
//   BM_ContextNodeListFirstPage/<page size>   p50_ms and p99_ms over the iterations
// Aim: p99 under 50 ms at the default page size of 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/context/node_service.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;

std::string node_fill_sql(std::int64_t nodes) {
    return fmt::format(R"sql(
    BEGIN;
    CREATE TEMP TABLE seq (value INTEGER PRIMARY KEY);
    INSERT INTO seq WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {0}) SELECT v FROM k;
    INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'g');
    INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, created_at)
        SELECT printf('n%05d', value), 'P',
               CASE WHEN value % 50 = 0 THEN 'package-lock.json' WHEN value % 97 = 0 THEN 'docs/CLAUDE.md'
                    ELSE 'node ' || value END,
               CASE value % 3 WHEN 0 THEN 'rule' WHEN 1 THEN 'spec' ELSE 'standard' END,
               CASE value % 3 WHEN 0 THEN 'project' ELSE 'domain' END,
               CASE value % 3 WHEN 0 THEN '' ELSE 'area' || (value % 40) END,
               printf('%.200c', 'x'),
               strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' || value || ' seconds')
        FROM seq;
    INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
        SELECT 'm' || value, 'P',
               CASE WHEN value % 10 = 0 THEN 'src/file' || value || '.ts' ELSE 'src/dir' || value || '/**' END,
               printf('n%05d', value)
        FROM seq WHERE value <= {1};
    INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, actor, actor_detail)
        SELECT 'd:' || value, 'P', 'd', value, 'create', 'context_node', printf('n%05d', value),
               CASE WHEN value % 10 = 0 THEN 'system' ELSE 'user' END,
               CASE WHEN value % 10 = 0 THEN 'import' ELSE '' END
        FROM seq;
    COMMIT;
    DROP TABLE temp.seq;
)sql", nodes, nodes * 3 / 5);
}

std::shared_ptr<DbMutex> node_db(std::int64_t nodes) {
    static const kestrune::testing::TempFolder dir("bench-context-nodes");
    static std::shared_ptr<DbMutex> made;
    if (made) return made;
    auto conn = Connection::open(dir / "kestrune.db");
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    if (auto filled = conn->execute_batch(node_fill_sql(nodes)); !filled) {
        fmt::print(stderr, "fill: {}\n", filled.error().to_string());
        std::abort();
    }
    made = std::make_shared<DbMutex>(std::move(*conn));
    return made;
}

void BM_ContextNodeListFirstPage(benchmark::State& state) {
    const auto page_size = static_cast<std::uint32_t>(state.range(0));
    const kestrune::services::context::ContextNodeService service(
        node_db(kestrune::bench::sized<std::int64_t>(5000, 60)), nullptr);
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = service.list("bench::context_node_list", "P", page_size, std::nullopt);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!page || page->data.empty()) {
            state.SkipWithError("the list failed");
            return;
        }
        benchmark::DoNotOptimize(page);
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis.empty() ? 0.0 : millis[millis.size() / 2];
    state.counters["p99_ms"] = millis.empty() ? 0.0 : millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}
BENCHMARK(BM_ContextNodeListFirstPage)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
