// Applying a reviewed scan on a large repository: 2,000 accepted items of a 50,000-file folder
// become context nodes with their mappings through POST /import/apply on the real router (the
// route's own service call and lock), followed by the steps after it (hook seeding, mirror nodes
// and search rebuild, the drift baseline of the whole folder, the session digest).
//   BM_ImportApply/<items>/<files>   total_ms: the request; hold_ms: the main lock's hold by the
//                                    apply (the whole request holds it); list_p99_ms, list_max_ms
//                                    and list_calls: the node list the Spec panel calls, looping
//                                    on another thread while the apply runs
// The list waits for the whole hold: its p99 is the hold, by design of the apply.
// Aim: a time linear in the items. Each node and mapping is a write of its own (a commit, its
// search entry, the session digest), so no step of one write may walk the project's nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/ingestion_records.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "services/context/node_service.hpp"
#include "services/project_import/scan_recording.hpp"
#include "percentile.hpp"
#include "smoke.hpp"
#include "route_call.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
namespace scan = services::scan;

constexpr const char* kLocalToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kApplyHolder = "project_import::apply_items";
constexpr const char* kAreas[] = {"billing", "orders", "search", "users", "admin"};
constexpr const char* kCategories[] = {"doc", "route", "entry_point", "schema", "config", "ci"};

std::string repo_file(std::int64_t i) {
    return fmt::format("packages/pkg{}/src/{}/file{}.ts", i % 50, kAreas[i % 5], i);
}

// A monorepo of `files` small sources over 250 folders, a README and an architecture document.
void write_repository(const fs::path& root, std::int64_t files) {
    const std::string body = "export function handler(input: Request): Response {\n"
                             "    const value = compute(input, 42);\n"
                             "    return respond(value);\n"
                             "}\n";
    for (std::int64_t i = 0; i < files; ++i) {
        const fs::path file = root / repo_file(i);
        if (i < 250) fs::create_directories(file.parent_path());
        std::ofstream(file) << "// file " << i << "\n" << body;
    }
    std::ofstream(root / "README.md") << "# Bench\n\n## Overview\nA large repository of handlers.\n";
}

const fs::path& repository(std::int64_t files) {
    static const testing::TempFolder dir("bench-import-apply-repo");
    static std::map<std::int64_t, fs::path> made;
    auto found = made.find(files);
    if (found != made.end()) return found->second;
    const fs::path root = dir / fmt::format("repo-{}", files);
    write_repository(root, files);
    return made.emplace(files, root).first->second;
}

// Findings shaped like the scan's: each names one file of the folder with a markdown preview.
scan::ProjectScan accepted_scan(std::int64_t items) {
    scan::ProjectScan result;
    std::string preview;
    for (int line = 0; line < 12; ++line) preview += fmt::format("- handler {} computes and responds\n", line);
    for (std::int64_t i = 0; i < items; ++i) {
        const std::string text = fmt::format("# File {}\n{}", i, preview);
        result.items.push_back(scan::ScanItem{kCategories[i % 6], repo_file(i), fmt::format("Finding {}", i),
                                              nlohmann::json{{"preview", text}}.dump(), 0.9});
    }
    result.gaps.push_back(scan::ScanGap{"spec", "missing", R"(["README.md"])"});
    return result;
}

struct ApplyFixture {
    testing::TempFolder dir{"bench-import-apply"};
    std::shared_ptr<app::AppState> state;
    std::string scan_id;
};

// The program's databases and services, project P connected to `root`, and a recorded scan whose
// items are all accepted.
std::unique_ptr<ApplyFixture> apply_fixture(const fs::path& root, std::int64_t items) {
    auto fixture = std::make_unique<ApplyFixture>();
    fs::create_directories(fixture->dir / ".kestrune");
    auto main_db = db::open_main_db(fixture->dir / ".kestrune" / "kestrune.db");
    auto version_db = db::open_version_db(fixture->dir / ".kestrune" / "kestrune.version.db");
    if (!main_db || !version_db) std::abort();
    auto state = std::make_shared<app::AppState>();
    // Every hold over a millisecond is logged, so the apply's hold can be read back.
    state->db = std::make_shared<db::DbMutex>(std::move(*main_db), std::chrono::milliseconds(1));
    state->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version_db)));
    state->app_data_dir = fixture->dir.path();
    state->local_api_token = kLocalToken;
    state->ui_capability = std::string(64, 'c');
    app::attach_services(*state);
    {
        auto held = db::db_lock_guard(*state->db, "bench::seed");
        db::Connection& conn = *held.guard;
        if (!conn.execute("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', '')") ||
            !conn.execute("INSERT INTO repo_connection (id, project_id, path) VALUES ('c', 'P', ?1)", root.string())) {
            std::abort();
        }
        auto recorded = services::project_import::record_scan(conn, "P", "c", accepted_scan(items));
        if (!recorded || !conn.execute_batch("BEGIN")) std::abort();
        auto listed = db::queries::list_ingestion_items(conn, recorded->scan_id);
        if (!listed) std::abort();
        for (const auto& item : *listed) {
            if (!db::queries::set_ingestion_item_status(conn, item.id, "accepted")) std::abort();
        }
        if (!conn.execute_batch("COMMIT")) std::abort();
        fixture->scan_id = recorded->scan_id;
    }
    fixture->state = std::move(state);
    return fixture;
}

api::Response post_apply(const api::Router& router, const ApplyFixture& fixture) {
    api::Request request;
    request.http.method = "POST";
    request.http.target = request.http.path = "/api/v1/internal/import/apply";
    request.http.headers.add("X-Kestrune-Local-Token", kLocalToken);
    request.http.headers.add("X-Kestrune-UI-Capability", fixture.state->ui_capability);
    request.http.headers.add("Content-Type", "application/json");
    const std::string body = nlohmann::json{{"scan_id", fixture.scan_id}, {"project_id", "P"}}.dump();
    return bench::answer_with_body(router, request, body);
}

using kestrune::bench::percentile_percent;

void BM_ImportApply(benchmark::State& state) {
    const auto items = state.range(0);
    const fs::path& root = repository(state.range(1));
    std::vector<double> totals;
    std::vector<double> holds;
    std::vector<double> lists;
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = apply_fixture(root, items);
        const api::Router router = api::build_router(fixture->state);
        logging::Capture capture;
        std::atomic<bool> done{false};
        std::vector<double> latencies;
        std::thread lister([&] {
            const auto& nodes = *fixture->state->context_nodes;
            while (!done.load()) {
                const auto start = std::chrono::steady_clock::now();
                auto page = nodes.list("context_node::list_context_nodes", "P", 100, std::nullopt);
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (!page) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const api::Response answer = post_apply(router, *fixture);
        totals.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        done = true;
        lister.join();
        holds.push_back(bench::longest_hold_ms(capture, kApplyHolder));
        lists.insert(lists.end(), latencies.begin(), latencies.end());
        const auto counts = nlohmann::json::parse(answer.http.body, nullptr, false);
        if (answer.status() != 200 || counts.is_discarded() ||
            counts.value("nodes_created", std::int64_t{0}) != items) {
            state.SkipWithError(fmt::format("the apply failed: {} {}", answer.status(), answer.http.body).c_str());
            return;
        }
        fixture.reset();
        state.ResumeTiming();
    }
    state.counters["total_ms"] = percentile_percent(totals, 50);
    state.counters["hold_ms"] = percentile_percent(holds, 50);
    state.counters["list_p99_ms"] = percentile_percent(lists, 99);
    state.counters["list_max_ms"] = percentile_percent(lists, 100);
    state.counters["list_calls"] = static_cast<double>(lists.size());
}
BENCHMARK(BM_ImportApply)
    ->Args({bench::sized<std::int64_t>(2000, 50), bench::sized<std::int64_t>(50000, 500)})
    ->Iterations(bench::iterations(1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
