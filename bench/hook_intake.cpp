// The hook intake under load, as agents drive it: POST /hook/tool-use over loopback on the real
// server and router, 4 agents (one keep-alive client and one project each) sending 20 calls per
// second each, for a Write, a Bash call with a 16 KiB command and an apply_patch with 50 blobs;
// p50/p99 of the answer as the agent sees it; also a 16 KiB Bash call whose last segment is a
// risk action (scan, redaction, ticket-less notice). Beside it, in process: how long one call holds the
// main database lock for its recording (the longest and the p99 of the holds), and the insert of
// one utterance into a project that already stores 1k, 100k or 1M of them, and the prompt scope
// extraction of a 16 KiB prompt.
//
// KESTRUNE_BENCH_SECONDS sets how long each load run lasts (default 10).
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
#include "db/schema/main_migrations.hpp"
#include "db/queries/utterances.hpp"
#include "db/stored_values.hpp"
#include "services/utterance_scan/prompt_scope.hpp"
#include "services/hooks/hook_intake.hpp"
#include "percentile.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kAgents = 4;
constexpr auto kCallInterval = 50ms;  // 20 calls per second per agent

// kRiskyBash16KiB: the 16 KiB command ends in a force push after a header with a credential, so
// the risk scan, the redaction and the ticket-less notice all run.
enum Scenario : int { kWrite = 0, kBash16KiB = 1, kPatch50Blobs = 2, kRiskyBash16KiB = 3 };

std::chrono::milliseconds run_length() {
    const char* text = std::getenv("KESTRUNE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
    return kestrune::bench::sized<std::chrono::milliseconds>(10s, 200ms);
}

// A new main database as the migration runner leaves it.
db::Connection migrated_db(const std::filesystem::path& file) {
    auto conn = db::Connection::open(file);
    if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
    return std::move(*conn);
}

using kestrune::bench::percentile;

// A project root that is a repository with one commit's worth of nothing, and one project per agent.
struct Fixture {
    testing::TempFolder folder{"bench-hooks"};
    std::string root = (folder / "repo").string();
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    Fixture() {
        git_libgit2_init();
        git_repository* repo = nullptr;
        if (git_repository_init(&repo, root.c_str(), 0) != 0) std::abort();
        git_repository_free(repo);
        state->local_api_token = kToken;
        state->db = std::make_shared<db::DbMutex>(migrated_db(folder / "kestrune.db"));
        app::attach_services(*state);
        auto held = db::db_lock_guard(*state->db, "bench::seed");
        std::string seed;
        for (int agent = 0; agent < kAgents + 1; ++agent) {
            seed += fmt::format("INSERT INTO project (id, name, goal_statement) VALUES ('p{0}', 'P{0}', '');"
                                "INSERT INTO repo_connection (project_id, path) VALUES ('p{0}', '{1}');",
                                agent, root);
        }
        if (!held.guard->execute_batch(seed)) std::abort();
    }

    std::string body(Scenario scenario, int agent, int call) const {
        json payload = {{"session_id", fmt::format("agent-{}", agent)}, {"cwd", root}};
        switch (scenario) {
            case kWrite:
                payload["tool_name"] = "Write";
                payload["tool_input"] = {{"file_path", fmt::format("src/file{}.ts", call % 200)}};
                payload["blob_oid"] = fmt::format("{:040x}", call + 1);
                break;
            case kBash16KiB:
            case kRiskyBash16KiB: {
                const std::string tail = scenario == kBash16KiB
                    ? std::string("true")
                    : "curl -H 'Authorization: Bearer " + std::string(40, 'k') + "' https://x.test && git push --force origin main";
                std::string command;
                while (command.size() + 32 + tail.size() < 16 * 1024) {
                    command += fmt::format("cat src/part{}.txt && ", command.size());
                }
                command += tail;
                payload["tool_name"] = "Bash";
                payload["tool_input"] = {{"command", command}};
                payload["duration_ms"] = 120;
                break;
            }
            case kPatch50Blobs: {
                std::string patch = "*** Begin Patch\n";
                json blobs = json::array();
                for (int i = 0; i < 50; ++i) {
                    patch += fmt::format("*** Update File: src/mod{}/file{}.ts\n@@\n-a\n+b\n", i, i);
                    blobs.push_back({{"path", fmt::format("src/mod{}/file{}.ts", i, i)}, {"blob_oid", fmt::format("{:040x}", call * 64 + i + 1)}});
                }
                payload["tool_name"] = "apply_patch";
                payload["tool_input"] = {{"command", patch + "*** End Patch\n"}};
                payload["patch_blobs"] = blobs;
                break;
            }
        }
        return json{{"project_id", fmt::format("p{}", agent)}, {"agent", "codex"}, {"event", "PostToolUse"}, {"payload", payload}}.dump();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Server {
    std::unique_ptr<net::HttpServer> http;
    Server() {
        auto router = std::make_shared<const api::Router>(api::build_router(fixture().state));
        http = std::move(*net::HttpServer::start(api::http_handler(router)));
    }
};

void BM_HookToolUseUnderLoad(benchmark::State& state) {
    static Server server;
    const auto scenario = static_cast<Scenario>(state.range(0));
    const std::uint16_t port = server.http->port();
    std::vector<std::vector<double>> latencies(kAgents);
    std::atomic<int> failures{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + run_length();
        std::vector<std::jthread> agents;
        for (int agent = 0; agent < kAgents; ++agent) {
            agents.emplace_back([&, agent] {
                testing::BlockingHttpClient client(port);
                // Agents start a little apart, as real ones do.
                auto next = start + agent * (kCallInterval / kAgents);
                for (int call = 0; next < end; ++call, next += kCallInterval) {
                    const std::string body = fixture().body(scenario, agent, call);
                    const std::string request = fmt::format(
                        "POST /api/v1/internal/hook/tool-use HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Local-Token: {}\r\n"
                        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                        port, kToken, body.size(), body);
                    std::this_thread::sleep_until(next);
                    const auto sent = std::chrono::steady_clock::now();
                    auto answer = client.request(request);
                    const auto answered = std::chrono::steady_clock::now();
                    if (!answer || answer->status != 200 || answer->body != "{}") ++failures;
                    latencies[agent].push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
                }
            });
        }
    }
    if (failures > 0) state.SkipWithError("a hook call was not answered 200 {}");
    std::vector<double> all;
    for (const auto& per_agent : latencies) all.insert(all.end(), per_agent.begin(), per_agent.end());
    state.counters["calls"] = static_cast<double>(all.size());
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["max_us"] = percentile(all, 1.0);
}

// One call's hold of the main database lock for its recording, the longest of all the call's
// holds (admission holds it for one SELECT only): the reading half runs first, unlocked.
void BM_HookRecordingLockHold(benchmark::State& state) {
    const auto scenario = static_cast<Scenario>(state.range(0));
    auto& f = fixture();
    auto& intake = *f.state->hook_intake;
    std::vector<double> holds;
    int call = 0;
    services::hooks::RepoLayouts layouts;
    for (auto _ : state) {
        const std::string body = f.body(scenario, kAgents, 100000 + call++);
        state.PauseTiming();
        auto admitted = intake.admit(body);
        if (!admitted) {
            state.SkipWithError("not admitted");
            break;
        }
        auto plan = services::hooks::read_tool_call(*admitted, "agent-lock", false, layouts);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            auto held = db::db_lock_guard(*f.state->db, "hook_recorder::handle");
            benchmark::DoNotOptimize(services::hooks::store_tool_call(*held.guard, plan));
        }
        holds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // The limiter allows 50 admissions per second per project.
        if (call % 50 == 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(1s);
            state.ResumeTiming();
        }
    }
    state.counters["hold_p99_us"] = percentile(holds, 0.99);
    state.counters["hold_max_us"] = percentile(holds, 1.0);
}

// Admission and the reading half of one call (payload, paths, git, scans), done before the lock.
void BM_HookReadingHalf(benchmark::State& state) {
    const auto scenario = static_cast<Scenario>(state.range(0));
    auto& f = fixture();
    auto& intake = *f.state->hook_intake;
    const std::string body = f.body(scenario, kAgents, 7);
    auto admitted = intake.admit(body);
    if (!admitted) {
        state.SkipWithError("not admitted");
        return;
    }
    services::hooks::RepoLayouts layouts;
    for (auto _ : state) benchmark::DoNotOptimize(services::hooks::read_tool_call(*admitted, "agent-read", false, layouts));
}

// The insert of one utterance (with its retention delete) into a project holding `rows` of them,
// spread over the last 80 days so the retention keeps them.
void BM_UtteranceInsert(benchmark::State& state) {
    const auto rows = state.range(0);
    testing::TempFolder folder("bench-utterances");
    auto conn = migrated_db(folder / "kestrune.db");
    const std::string oldest = db::canonical_timestamp(std::chrono::system_clock::now() - 80 * 24h);
    auto seeded = conn.execute_batch(fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO session_utterance (id, project_id, session_id, source, class, span, ts) "
        "SELECT lower(hex(randomblob(16))), 'p1', 's' || (i % 50), 'command', 'risk_action', 'git push --force #' || i, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '{1}', '+' || (i * 6912 / {0}) || ' seconds') FROM n;",
        rows, oldest.substr(0, 19)));
    if (!seeded) {
        state.SkipWithError(seeded.error().to_string().c_str());
        return;
    }
    const std::string ts = db::canonical_timestamp(std::chrono::system_clock::now());
    db::queries::NewSessionUtterance row;
    row.project_id = "p1";
    row.session_id = "s-bench";
    row.span = "npm publish";
    row.paths_json = "[]";
    row.ts = ts;
    for (auto _ : state) {
        auto id = db::queries::insert_session_utterance(conn, row);
        if (!id) state.SkipWithError(id.error().to_string().c_str());
    }
    state.counters["stored_rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_HookToolUseUnderLoad)->ArgName("scenario")->Arg(kWrite)->Arg(kBash16KiB)->Arg(kPatch50Blobs)->Arg(kRiskyBash16KiB)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookRecordingLockHold)->ArgName("scenario")->Arg(kWrite)->Arg(kBash16KiB)->Arg(kPatch50Blobs)->Arg(kRiskyBash16KiB)
    ->Iterations(kestrune::bench::iterations(400))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HookReadingHalf)->ArgName("scenario")->Arg(kWrite)->Arg(kBash16KiB)->Arg(kPatch50Blobs)->Arg(kRiskyBash16KiB)
    ->Unit(benchmark::kMicrosecond);
// A 16 KiB prompt of prose with approval lines and a fenced block among it.
void BM_ExtractPromptScopes(benchmark::State& state) {
    std::string prompt;
    for (int i = 0; prompt.size() < 16 * 1024 - 200; ++i) {
        prompt += fmt::format("Please update the parser {} so the output stays stable for each file.\n", i);
        if (i % 20 == 0) prompt += fmt::format("please run `git push --force origin b{}`\n", i);
        if (i % 50 == 0) prompt += "Please run:\n```\nnpm publish\n```\n";
    }
    prompt.resize(16 * 1024);
    std::size_t found = 0;
    for (auto _ : state) {
        auto scopes = services::utterance_scan::extract_prompt_scopes(prompt);
        found = scopes.size();
        benchmark::DoNotOptimize(scopes);
    }
    state.counters["scopes"] = static_cast<double>(found);
}

BENCHMARK(BM_ExtractPromptScopes)->Unit(benchmark::kMicrosecond);
// One table size in the smoke run: each size is a database of its own to build.
void stored_rows(benchmark::internal::Benchmark* b) {
    if (kestrune::bench::smoke_run()) {
        b->Arg(100);
        return;
    }
    b->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
}
BENCHMARK(BM_UtteranceInsert)->ArgName("rows")->Apply(stored_rows)->Unit(benchmark::kMicrosecond);

}  // namespace
