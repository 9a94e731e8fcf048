// The hook calls against a large write ledger: a project whose ledger already holds 200k rows
// (2,000 file paths and shell rows, all written in the last 5 days, so every row is inside the
// 7-day window of "paths written lately").
//
// - BM_WriteHookCall: POST /hook/tool-use of a Write call over loopback on the real server, one
//   agent at 40 calls per second, half of them to a path the ledger never saw (the lookup of the
//   content a path had before has nothing to find) and half to a known one; p50/p99 as the agent
//   sees them.
// - BM_WriteLockHold: the same calls in process, the main database lock's hold for the recording.
// - BM_RecentLedgerPaths: the paths written in the last 7 days, under the lock (every prompt and
//   every call with an utterance asks).
// - BM_PromptLockHold: a prompt naming two known paths, the whole call in process (its lock hold
//   is most of it); on the current schema only.
//
// Each runs on the schema as the program migrates it (ledger=current) and on the same ledger
// without the lookups' index, table and triggers (ledger=bare), reading the paths with the plain
// DISTINCT query over the ledger: the figures before the lookups existed.
//
// KESTRUNE_BENCH_SECONDS sets how long the load run lasts (default 10).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <git2.h>
#include <nlohmann/json.hpp>

#include "../tests/support/blocking_http_client.hpp"
#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/stored_values.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/hooks/hook_utterances.hpp"
#include "percentile.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const int kLedgerRows = kestrune::bench::sized(200'000, 500);
const int kKnownPaths = kestrune::bench::sized(2'000, 50);
constexpr auto kCallInterval = 25ms;  // 40 calls per second, under the admission limit of 50

enum Ledger : int { kCurrent = 0, kBare = 1 };

// The ledger as it was read before the per-path table.
constexpr std::string_view kBarePathsSince =
    "SELECT DISTINCT path FROM write_ledger WHERE project_id = ?1 AND kind = 'file' AND ts >= ?2 ORDER BY path";
constexpr std::string_view kDropLookups =
    "DROP TRIGGER write_ledger_file_path_insert; DROP TRIGGER write_ledger_file_path_delete;"
    "DROP TRIGGER write_ledger_file_path_update; DROP TABLE write_ledger_file_path;"
    "DROP INDEX write_ledger_file_path_ts_idx;";

std::chrono::milliseconds ledger_run_length() {
    const char* text = std::getenv("KESTRUNE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
    return kestrune::bench::sized<std::chrono::milliseconds>(10s, 200ms);
}

using kestrune::bench::percentile;

std::string known_path(int n) { return fmt::format("src/mod{}/file{}.ts", n % 40, n % kKnownPaths); }

// A repository root and project p0 whose ledger holds kLedgerRows rows.
struct LedgerFixture {
    testing::TempFolder folder{"bench-hook-ledger"};
    std::string root = (folder / "repo").string();
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    // Without the rate limiter: the in-process legs call faster than an agent may.
    std::unique_ptr<services::hooks::HookIntake> unlimited;

    explicit LedgerFixture(Ledger ledger) {
        git_libgit2_init();
        git_repository* repo = nullptr;
        if (git_repository_init(&repo, root.c_str(), 0) != 0) std::abort();
        git_repository_free(repo);
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        if (ledger == kBare && !conn->execute_batch(kDropLookups)) std::abort();
        const std::string seed = fmt::format(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p0', 'P0', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p0', '{0}');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
            "INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, worktree_root, path_raw) "
            "SELECT lower(hex(randomblob(16))), 'p0', 'seed-' || (i % 20), IIF(i % 5 = 0, 'Bash', 'Edit'), "
            "IIF(i % 5 = 0, '.', 'src/mod' || (i % {2} % 40) || '/file' || (i % {2}) || '.ts'), "
            "IIF(i % 5 = 0, NULL, printf('%040x', i)), IIF(i % 5 = 0, 'shell', 'file'), "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || (i * 2) || ' seconds'), '{0}', "
            "IIF(i % 5 = 0, '.', 'src/mod' || (i % {2} % 40) || '/file' || (i % {2}) || '.ts') FROM n;",
            root, kLedgerRows, kKnownPaths);
        if (!conn->execute_batch(seed)) std::abort();
        state->local_api_token = kToken;
        state->db = std::make_shared<db::DbMutex>(std::move(*conn));
        app::attach_services(*state);
        unlimited = std::make_unique<services::hooks::HookIntake>(state->db, nullptr, nullptr, nullptr);
    }

    std::string write_body(int call) const {
        const std::string path = call % 2 == 0 ? fmt::format("src/new/file{}.ts", call) : known_path(call);
        json payload = {{"session_id", "agent-1"},
                        {"cwd", root},
                        {"hook_event_name", "PostToolUse"},
                        {"tool_name", "Write"},
                        {"tool_use_id", fmt::format("toolu_{:08}", call)},
                        {"tool_input", {{"file_path", root + "/" + path}, {"content", "export const x = 1;\n"}}},
                        {"blob_oid", fmt::format("{:040x}", 1'000'000 + call)},
                        {"hook_ms", 3}};
        return json{{"project_id", "p0"}, {"agent", "claude"}, {"event", "PostToolUse"}, {"payload", payload}}.dump();
    }

    std::string prompt_body() const {
        json payload = {{"session_id", "agent-1"}, {"cwd", root}, {"hook_event_name", "UserPromptSubmit"},
                        {"prompt", "The build fails in " + known_path(7) + "; compare it with " + known_path(1234) +
                                       " and fix the import, then run the tests."}};
        return json{{"project_id", "p0"}, {"agent", "claude"}, {"event", "UserPromptSubmit"}, {"payload", payload}}.dump();
    }
};

LedgerFixture& ledger_fixture(Ledger ledger) {
    static LedgerFixture current(kCurrent);
    static LedgerFixture bare(kBare);
    return ledger == kCurrent ? current : bare;
}

void BM_WriteHookCall(benchmark::State& state) {
    auto& f = ledger_fixture(static_cast<Ledger>(state.range(0)));
    auto router = std::make_shared<const api::Router>(api::build_router(f.state));
    auto http = std::move(*net::HttpServer::start(api::http_handler(router)));
    std::vector<double> latencies;
    int failures = 0;
    static int call = 0;
    for (auto _ : state) {
        testing::BlockingHttpClient client(http->port());
        const auto end = std::chrono::steady_clock::now() + ledger_run_length();
        for (auto next = std::chrono::steady_clock::now(); next < end; next += kCallInterval) {
            const std::string body = f.write_body(call++);
            const std::string request = fmt::format(
                "POST /api/v1/internal/hook/tool-use HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Local-Token: {}\r\n"
                "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                http->port(), kToken, body.size(), body);
            std::this_thread::sleep_until(next);
            const auto sent = std::chrono::steady_clock::now();
            auto answer = client.request(request);
            latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
            if (!answer || answer->status != 200 || answer->body != "{}") ++failures;
        }
    }
    if (failures > 0) state.SkipWithError("a hook call was not answered 200 {}");
    state.counters["calls"] = static_cast<double>(latencies.size());
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["max_us"] = percentile(latencies, 1.0);
}

void BM_WriteLockHold(benchmark::State& state) {
    auto& f = ledger_fixture(static_cast<Ledger>(state.range(0)));
    std::vector<double> holds;
    static int call = 1'000'000;
    services::hooks::RepoLayouts layouts;
    for (auto _ : state) {
        state.PauseTiming();
        auto admitted = f.unlimited->admit(f.write_body(call++));
        if (!admitted) {
            state.SkipWithError("not admitted");
            break;
        }
        const auto plan = services::hooks::read_tool_call(*admitted, "agent-lock", false, layouts);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            auto held = db::db_lock_guard(*f.state->db, "hook_recorder::handle");
            benchmark::DoNotOptimize(services::hooks::store_tool_call(*held.guard, plan));
        }
        holds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["hold_p50_us"] = percentile(holds, 0.50);
    state.counters["hold_p99_us"] = percentile(holds, 0.99);
    state.counters["hold_max_us"] = percentile(holds, 1.0);
}

void BM_RecentLedgerPaths(benchmark::State& state) {
    const auto ledger = static_cast<Ledger>(state.range(0));
    auto& f = ledger_fixture(ledger);
    const std::string since = db::canonical_timestamp(std::chrono::system_clock::now() - 24h * 7);
    std::size_t found = 0;
    for (auto _ : state) {
        auto held = db::db_lock_guard(*f.state->db, "hook_prompt::record");
        if (ledger == kCurrent) {
            auto paths = services::hooks::recent_ledger_paths(*held.guard, "p0");
            found = paths ? paths->size() : 0;
        } else {
            auto paths = db::rows::select_rows(*held.guard, kBarePathsSince, db::rows::next_text_row_wrapped, "p0", since);
            found = paths ? paths->size() : 0;
        }
    }
    state.counters["paths"] = static_cast<double>(found);
}

void BM_PromptLockHold(benchmark::State& state) {
    auto& f = ledger_fixture(kCurrent);
    const std::string body = f.prompt_body();
    for (auto _ : state) benchmark::DoNotOptimize(f.unlimited->record_prompt(body));
}

BENCHMARK(BM_WriteHookCall)->ArgName("ledger")->Arg(kCurrent)->Arg(kBare)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLockHold)->ArgName("ledger")->Arg(kCurrent)->Arg(kBare)->Iterations(kestrune::bench::iterations(500))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentLedgerPaths)->ArgName("ledger")->Arg(kCurrent)->Arg(kBare)->Unit(benchmark::kMicrosecond);
// The bare ledger lacks the per-path table the prompt reads: current only.
BENCHMARK(BM_PromptLockHold)->Unit(benchmark::kMicrosecond);

}  // namespace
