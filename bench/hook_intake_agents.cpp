// A busy machine's agents against the hook intake: `agents` agents (one keep-alive client and one
// project each) offering `rate` Write calls per second each over loopback on the real server and
// router, against a write ledger that already holds 200k rows spread over their projects. Beside
// them one prober asks GET /api/v1/health every 10 ms on a connection of its own.
//
// Figures: p50/p99/max of a hook call's answer as the agent sees it, the rows stored per second
// over the run (every answered call stores one; the admission limit of 50 per second per project
// is above the rate offered), the health answer's p50/p99, the holds of the main lock over 20 ms
// (`long_holds`, `longest_hold_ms`), and the p50/p99 of the intake's batch holds that passed a
// millisecond (`batch_hold_p50_ms`, `batch_hold_p99_ms`: the serial part every call waits for).
// `taskset -c 0,1` around the program gives the two-core figure.
//
// KESTRUNE_BENCH_SECONDS sets how long each run lasts (default 10).
//
// Where 32 agents stand (the aim: p99 under 20 ms): the one writer is the limit. A call holds the
// lock about 0.8 ms inside its batch (0.3 ms of it the commit writing its ≈17 log pages, the rest
// its rows: eight b-trees for the ledger row and its file-path entry, five for the touch row), so
// 1,280 calls a second keep the writer busy all the time and a call waits for about two batches
// (p50 ≈ 25 ms, p99 ≈ 45 ms on an otherwise idle machine; the sync itself is ≈ 0.3 ms and waits
// outside the lock). Reaching the aim takes halving that hold: fewer b-trees written per call
// (the ledger's and the touches' indexes are the ones their readers seek by), or rows that write
// fewer distinct pages (ids in time order rather than random ones).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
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
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/wal_checkpointer.hpp"
#include "services/hooks/hook_intake.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "percentile.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kAgentsToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kMostAgents = 32;
const int kSeededLedgerRows = kestrune::bench::sized(200'000, 500);
const int kSeededPaths = kestrune::bench::sized(2'000, 50);
constexpr auto kHealthInterval = 10ms;
// Holds of the main lock longer than this are logged, so the batches' holds can be read back.
constexpr auto kLoggedHold = 1ms;
// Holds longer than this are counted by the run.
constexpr std::int64_t kLongHoldMs = 20;
constexpr std::string_view kBatchHolder = "hook_recorder::batch";

std::chrono::milliseconds agents_run_length() {
    const char* text = std::getenv("KESTRUNE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
    return kestrune::bench::sized<std::chrono::milliseconds>(10s, 300ms);
}

std::string seeded_path(int n) { return fmt::format("src/mod{}/file{}.ts", n % 40, n % kSeededPaths); }

// A repository root, one project per agent, and the seeded ledger.
struct AgentsFixture {
    testing::TempFolder folder{"bench-hook-agents"};
    std::string root = (folder / "repo").string();
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::unique_ptr<net::HttpServer> http;
    core::WorkerSet workers;

    AgentsFixture() {
        git_libgit2_init();
        git_repository* repo = nullptr;
        if (git_repository_init(&repo, root.c_str(), 0) != 0) std::abort();
        git_repository_free(repo);
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        std::string seed = "BEGIN;";
        for (int agent = 0; agent < kMostAgents; ++agent) {
            seed += fmt::format("INSERT INTO project (id, name, goal_statement) VALUES ('a{0}', 'A{0}', '');"
                                "INSERT INTO repo_connection (project_id, path) VALUES ('a{0}', '{1}');",
                                agent, root);
        }
        seed += fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
            "INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, worktree_root, path_raw) "
            "SELECT lower(hex(randomblob(16))), 'a' || (i % {3}), 'seed-' || (i % 20), 'Edit', "
            "'src/mod' || (i % {2} % 40) || '/file' || (i % {2}) || '.ts', printf('%040x', i), 'file', "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || (i * 2) || ' seconds'), '{0}', "
            "'src/mod' || (i % {2} % 40) || '/file' || (i % {2}) || '.ts' FROM n; COMMIT;",
            root, kSeededLedgerRows, kSeededPaths, kMostAgents);
        if (!conn->execute_batch(seed)) std::abort();
        state->local_api_token = kAgentsToken;
        state->db = std::make_shared<db::DbMutex>(std::move(*conn), kLoggedHold);
        app::attach_services(*state);
        // The WAL is checkpointed beside the commits, as the program does it.
        if (!db::start_wal_checkpointer(workers, state->db)) std::abort();
        auto router = std::make_shared<const api::Router>(api::build_router(state));
        http = std::move(*net::HttpServer::start(api::http_handler(router)));
    }
    ~AgentsFixture() { workers.stop_all(std::chrono::seconds(10)); }

    // Half the calls write a path the ledger knows, half a new one.
    std::string write_request(int agent, int call) const {
        const std::string path = call % 2 == 0 ? fmt::format("src/new{}/file{}.ts", agent, call) : seeded_path(call);
        json payload = {{"session_id", fmt::format("agent-{}", agent)},
                        {"cwd", root},
                        {"hook_event_name", "PostToolUse"},
                        {"tool_name", "Write"},
                        {"tool_use_id", fmt::format("toolu_{}_{:08}", agent, call)},
                        {"tool_input", {{"file_path", root + "/" + path}, {"content", "export const x = 1;\n"}}},
                        {"blob_oid", fmt::format("{:08x}{:032x}", agent, 10'000'000 + call)}};
        const std::string body = json{{"project_id", fmt::format("a{}", agent)},
                                      {"agent", "claude"},
                                      {"event", "PostToolUse"},
                                      {"payload", payload}}
                                     .dump();
        return fmt::format(
            "POST /api/v1/internal/hook/tool-use HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Local-Token: {}\r\n"
            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
            http->port(), kAgentsToken, body.size(), body);
    }

    std::int64_t ledger_rows() {
        auto held = db::db_lock_guard(*state->db, "bench::count");
        auto rows = held.guard->query_value("SELECT COUNT(*) FROM write_ledger");
        if (!rows || !*rows) std::abort();
        return std::get<std::int64_t>(**rows);
    }
};

AgentsFixture& agents_fixture() {
    static AgentsFixture f;
    return f;
}

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct HoldFigures {
    std::int64_t long_holds = 0;
    std::vector<double> batch_ms;
};

HoldFigures hold_figures(logging::Capture& capture) {
    HoldFigures figures;
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* held = logging::find_field(record, "held_ms");
        if (!held) continue;
        std::int64_t ms = 0;
        if (const auto* value = std::get_if<std::int64_t>(held)) ms = *value;
        if (const auto* value = std::get_if<std::uint64_t>(held)) ms = static_cast<std::int64_t>(*value);
        if (ms > kLongHoldMs) ++figures.long_holds;
        const auto* who = logging::find_field(record, "holder");
        if (who && std::get_if<std::string>(who) && *std::get_if<std::string>(who) == kBatchHolder) {
            figures.batch_ms.push_back(static_cast<double>(ms));
        }
    }
    return figures;
}

void BM_HookAgentsWithHealth(benchmark::State& state) {
    auto& f = agents_fixture();
    const int agents = static_cast<int>(state.range(0));
    const auto interval = std::chrono::microseconds(1'000'000 / state.range(1));
    static int run = 0;
    const int first_call = 1'000'000 * ++run;
    std::vector<std::vector<double>> latencies(agents);
    std::vector<double> health;
    std::atomic<int> failures{0};
    // The first unexpected answer, so that a failed run says what went wrong.
    std::mutex first_failure_mutex;
    std::string first_failure;
    const auto failed = [&](const std::optional<testing::ClientResponse>& answer, double waited_us) {
        if (failures++ > 0) return;
        std::lock_guard lock(first_failure_mutex);
        first_failure = answer ? fmt::format("a call was answered {} '{}'", answer->status, answer->body)
                               : fmt::format("a call got no answer within the client's timeout ({:.0f} ms)",
                                             waited_us / 1000.0);
    };
    const std::int64_t rows_before = f.ledger_rows();
    logging::Capture capture;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto end = start + agents_run_length();
        std::vector<std::jthread> threads;
        for (int agent = 0; agent < agents; ++agent) {
            threads.emplace_back([&, agent] {
                testing::BlockingHttpClient client(f.http->port());
                // Agents start a little apart, as real ones do.
                auto next = start + agent * (interval / agents);
                for (int call = first_call; next < end; ++call, next += interval) {
                    const std::string request = f.write_request(agent, call);
                    std::this_thread::sleep_until(next);
                    const auto sent = Clock::now();
                    auto answer = client.request(request);
                    latencies[agent].push_back(micros_since(sent));
                    if (!answer || answer->status != 200 || answer->body != "{}") failed(answer, latencies[agent].back());
                }
            });
        }
        threads.emplace_back([&] {
            testing::BlockingHttpClient client(f.http->port());
            const std::string request =
                fmt::format("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", f.http->port());
            for (auto next = start + kHealthInterval; next < end; next += kHealthInterval) {
                std::this_thread::sleep_until(next);
                const auto sent = Clock::now();
                auto answer = client.request(request);
                health.push_back(micros_since(sent));
                if (!answer || answer->status != 200) failed(answer, health.back());
            }
        });
        threads.clear();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (failures > 0) state.SkipWithError(first_failure.c_str());
    std::vector<double> all;
    for (const auto& per_agent : latencies) all.insert(all.end(), per_agent.begin(), per_agent.end());
    state.counters["calls"] = static_cast<double>(all.size());
    state.counters["stored_per_s"] = static_cast<double>(f.ledger_rows() - rows_before) / seconds;
    state.counters["p50_us"] = kestrune::bench::percentile(all, 0.50);
    state.counters["p99_us"] = kestrune::bench::percentile(all, 0.99);
    state.counters["max_us"] = kestrune::bench::percentile(all, 1.0);
    state.counters["health_p50_us"] = kestrune::bench::percentile(health, 0.50);
    state.counters["health_p99_us"] = kestrune::bench::percentile(health, 0.99);
    const HoldFigures holds = hold_figures(capture);
    state.counters["long_holds"] = static_cast<double>(holds.long_holds);
    state.counters["longest_hold_ms"] = kestrune::bench::longest_hold_ms(capture);
    state.counters["batch_hold_p50_ms"] = kestrune::bench::percentile(holds.batch_ms, 0.50);
    state.counters["batch_hold_p99_ms"] = kestrune::bench::percentile(holds.batch_ms, 0.99);
}

// The writer's side alone: `batch` calls of agent 0 (read beforehand) stored through the group
// commit from as many threads at once, so they share one transaction; the time per call is what
// bounds the calls per second one writer keeps up with.
void BM_HookBatchedRecording(benchmark::State& state) {
    auto& f = agents_fixture();
    const int batch = static_cast<int>(state.range(0));
    services::hooks::HookIntake unlimited(f.state->db, nullptr, nullptr, nullptr);
    static int call = 500'000'000;
    std::vector<std::string> bodies;
    for (auto _ : state) {
        state.PauseTiming();
        bodies.clear();
        for (int i = 0; i < batch; ++i) {
            const std::string request = f.write_request(i % kMostAgents, call++);
            bodies.push_back(request.substr(request.find("\r\n\r\n") + 4));
        }
        state.ResumeTiming();
        std::vector<std::jthread> callers;
        for (const auto& body : bodies) callers.emplace_back([&] { unlimited.record_tool_call(body, false); });
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

BENCHMARK(BM_HookBatchedRecording)->ArgName("batch")->Arg(1)->Arg(8)->Arg(32)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_HookAgentsWithHealth)->ArgNames({"agents", "rate"})->Args({8, 40})->Args({kMostAgents, 40})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
