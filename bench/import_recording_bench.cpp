// Recording a project scan as import items, and listing a scan's items, at the sizes of a large
// repository.
//   BM_ImportRecordFirstScan/<items>   the recording transaction of a first scan (no context
//                                      nodes): hold_ms is the main lock's hold, p50 over the runs
//   BM_ImportRecordRescan/<items>      the same against 2,000 context nodes with 2,400 file
//                                      mappings (half of the items found by path, some by title,
//                                      wildcard and orphaned mappings), with scope lookups
//   BM_ImportListItems/<items>         GET /import/items' work: the lock-held read of one scan
//                                      (read_ms, p50) and its JSON array (items of ~800-byte previews)
// Aim: the recording's hold under 500 ms at 5,000 items, first scan and rescan alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "api/records/ingestion_form.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/project_import/item_review.hpp"
#include "services/project_import/scan_recording.hpp"
#include "smoke.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::db::DbMutex;
namespace project_import = kestrune::services::project_import;
namespace scan = kestrune::services::scan;

constexpr std::size_t kPreviewBytes = 800;

std::shared_ptr<DbMutex> import_db(const kestrune::testing::TempFolder& dir, std::string_view name) {
    auto conn = Connection::open(dir / std::string(name));
    if (!conn || !kestrune::db::schema::migrate_main_db(*conn)) std::abort();
    if (!conn->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', '');"
                             "INSERT INTO repo_connection (id, project_id, path) VALUES ('c', 'P', '/w/p');"
                             "INSERT INTO taxonomy_entry (project_id, canonical, synonym, domain, source) VALUES "
                             "('P', 'billing', 'billing', 'billing', 'user'), ('P', 'orders', 'orders', 'shop', 'user');")) {
        std::abort();
    }
    return std::make_shared<DbMutex>(std::move(*conn));
}

// Findings shaped like a big monorepo's: documents, routes and entry points spread over 50
// packages, each with a JSON preview.
scan::ProjectScan bench_scan(std::int64_t items) {
    static constexpr const char* kCategories[] = {"doc", "route", "entry_point", "schema", "config", "ci"};
    static constexpr const char* kAreas[] = {"billing", "orders", "search", "users", "admin"};
    scan::ProjectScan result;
    result.items.reserve(static_cast<std::size_t>(items));
    const std::string preview(kPreviewBytes, 'x');
    for (std::int64_t i = 0; i < items; ++i) {
        const char* category = kCategories[i % 6];
        std::string path = fmt::format("packages/pkg{}/src/{}/file{}.ts", i % 50, kAreas[i % 5], i);
        result.items.push_back(scan::ScanItem{category, std::move(path), fmt::format("Finding {}", i),
                                              fmt::format(R"({{"preview":"{} {}"}})", preview, i), 0.9});
    }
    for (const char* category : {"architecture", "spec", "doc", "schema", "environment"}) {
        result.gaps.push_back(scan::ScanGap{category, "missing", R"(["README.md","docs/"])"});
    }
    return result;
}

// 2,000 nodes: the first 1,000 mapped at the paths of the first 1,000 even items (half with the
// same content), 200 more mapped at paths no item has (orphans) and by wildcards, the rest
// unmapped and named like items (title matches).
void add_context(DbMutex& db, const scan::ProjectScan& scan) {
    auto held = kestrune::db::db_lock_guard(db, "bench::seed");
    Connection& conn = *held.guard;
    if (!conn.execute_batch("BEGIN")) std::abort();
    const std::size_t nodes = std::min<std::size_t>(2000, scan.items.size());
    for (std::size_t n = 0; n < nodes; ++n) {
        const auto& item = scan.items[(n * 2) % scan.items.size()];
        const std::string id = fmt::format("n{}", n);
        const bool same = n % 2 == 0;
        const std::string name = n >= 1200 ? item.title : fmt::format("Node {}", n);
        if (!conn.execute("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                          "VALUES (?1, 'P', ?2, 'spec', 'project', ?3)",
                          id, name, same ? item.content : std::string("old"))) {
            std::abort();
        }
        std::string mapping;
        if (n < 1000) mapping = item.source_path;
        else if (n < 1100) mapping = fmt::format("gone/file{}.md", n);
        else if (n < 1200) mapping = fmt::format("packages/pkg{}/**/*.ts", n);
        if (!mapping.empty() && !conn.execute("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) "
                                              "VALUES ('P', ?1, ?2)", mapping, id)) {
            std::abort();
        }
        if (n < 400 && !conn.execute("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) "
                                     "VALUES ('P', ?1, ?2)", fmt::format("extra/{}.md", n), id)) {
            std::abort();
        }
    }
    if (!conn.execute_batch("COMMIT")) std::abort();
}

void clear_items(DbMutex& db) {
    auto held = kestrune::db::db_lock_guard(db, "bench::clear");
    if (!held.guard->execute_batch("DELETE FROM ingestion_item; DELETE FROM ingestion_gap;")) std::abort();
}

void record_runs(benchmark::State& state, bool rescan) {
    static const kestrune::testing::TempFolder dir("bench-import-recording");
    const auto items = state.range(0);
    auto db = import_db(dir, fmt::format("{}-{}.db", rescan ? "rescan" : "first", items));
    const auto scan = bench_scan(items);
    if (rescan) add_context(*db, scan);
    std::vector<double> holds;
    for (auto _ : state) {
        state.PauseTiming();
        clear_items(*db);
        state.ResumeTiming();
        auto held = kestrune::db::db_lock_guard(*db, "project_import::start_scan");
        const auto start = std::chrono::steady_clock::now();
        auto recorded = project_import::record_scan(*held.guard, "P", "c", scan);
        holds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!recorded || recorded->is_rescan != rescan) {
            state.SkipWithError("the recording failed");
            return;
        }
    }
    std::sort(holds.begin(), holds.end());
    state.counters["hold_ms"] = holds.empty() ? 0.0 : holds[holds.size() / 2];
    state.counters["items"] = static_cast<double>(items);
}

void BM_ImportRecordFirstScan(benchmark::State& state) { record_runs(state, false); }
void BM_ImportRecordRescan(benchmark::State& state) { record_runs(state, true); }

BENCHMARK(BM_ImportRecordFirstScan)
    ->Arg(kestrune::bench::sized<std::int64_t>(5000, 40))
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRecordRescan)
    ->Arg(kestrune::bench::sized<std::int64_t>(5000, 40))
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

void BM_ImportListItems(benchmark::State& state) {
    static const kestrune::testing::TempFolder dir("bench-import-list");
    const auto items = state.range(0);
    auto db = import_db(dir, fmt::format("list-{}.db", items));
    std::string scan_id;
    {
        auto held = kestrune::db::db_lock_guard(*db, "bench::seed");
        auto recorded = project_import::record_scan(*held.guard, "P", "c", bench_scan(items));
        if (!recorded) std::abort();
        scan_id = recorded->scan_id;
    }
    std::size_t bytes = 0;
    std::vector<double> reads;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto listed = project_import::list_items(db, scan_id, std::nullopt);
        reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!listed || listed->size() != static_cast<std::size_t>(items)) {
            state.SkipWithError("the list failed");
            return;
        }
        const std::string body = kestrune::api::records::ingestion_items_json(*listed);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    std::sort(reads.begin(), reads.end());
    state.counters["read_ms"] = reads.empty() ? 0.0 : reads[reads.size() / 2];
    state.counters["body_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ImportListItems)
    ->Arg(kestrune::bench::sized<std::int64_t>(10000, 60))
    ->Iterations(kestrune::bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
