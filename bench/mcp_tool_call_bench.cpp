// What the MCP server adds to an agent's call: tools/call of kestrune_get_active_ticket through the
// real kestrune-mcp-server binary, against GET /api/v1/mcp/project/active-ticket called directly,
// by 8 concurrent clients (one keep-alive connection each), alternating the two roads so that both
// see the same load. Counters: p50/p99 of each road and the added latency p50/p99 (aim: under 1 ms
// on loopback).
//
// The local API is the library's own server and router in process, over a migrated database with
// one project whose active ticket is set: the same route code the program runs, without the
// program's boot (watchers, workers) competing for the cores. The MCP server is the staged binary,
// started as a child with the environment its supervisor gives it and a manifest naming the
// in-process API, so its whole road is measured: HTTP in, JSON-RPC, the manifest lookup, the route
// call on a connection of its own, the result out.
//
// KESTRUNE_BENCH_SECONDS sets how long the run lasts (default 5).
//
// BM_McpServerMemoryAfterLargeMessages: 8 clients each send 6 tool calls of about 3.4 MB (a long
// text and 180,000 small objects, refused as an unknown tool once parsed) to the same server; then
// nothing for 20 s. Counters (MiB) of the server's resident memory: `start_mb`, `peak_mb`,
// `after_mb` and `kept_mb` = after - start (aim: within 10 MB; 650 MB stayed of a 718 MB peak
// before the server gave freed memory back).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/blocking_http_client.hpp"
#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "manifest/manifest.hpp"
#include "manifest/mcp_port.hpp"
#include "percentile.hpp"
#include "build_paths.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMcpToken = "bench0mcp0token0123456789abcdef0123456789abcdef0123456789abcdef0";
constexpr int kClients = 8;

std::chrono::milliseconds run_length() {
    const char* text = std::getenv("KESTRUNE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    if (seconds > 0) return std::chrono::seconds(seconds);
    return bench::sized<std::chrono::milliseconds>(5s, 200ms);
}

// CPU time the process has used (user and system), from /proc/<pid>/stat; 0 when unreadable.
double cpu_seconds(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using kestrune::bench::percentile;

// The in-process local API, its manifest, and the MCP server binary beside it.
struct Setup {
    testing::TempFolder folder{"bench-mcp"};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::unique_ptr<net::HttpServer> api;
    std::uint16_t mcp_port = 0;
    pid_t server = -1;
    std::string error;

    Setup() {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) {
            error = "no database";
            return;
        }
        state->local_api_token = std::string(64, 'a');
        state->db = std::make_shared<db::DbMutex>(std::move(*conn));
        app::attach_services(*state);
        {
            auto held = db::db_lock_guard(*state->db, "bench::seed");
            const std::string seed = fmt::format(
                "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '{}');"
                "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Build', 1);"
                "INSERT INTO task (id, phase_id, name, status, task_order, created_at)"
                "  VALUES ('T', 'PH', 'Write the parser', 'in_progress', 1, '2025-01-01T00:00:00.000Z');"
                "UPDATE project SET active_task_id = 'T' WHERE id = 'P';",
                kMcpToken);
            if (!held.guard->execute_batch(seed)) {
                error = "seeding failed";
                return;
            }
        }
        auto router = std::make_shared<const api::Router>(api::build_router(state));
        auto started = net::HttpServer::start(api::http_handler(router));
        if (!started) {
            error = started.error().to_string();
            return;
        }
        api = std::move(*started);

        manifest::Manifest record;
        record.app.pid = static_cast<std::uint32_t>(::getpid());
        record.app.port = api->port();
        record.gateway.url = "http://127.0.0.1:1";
        record.projects.push_back({"P", kMcpToken, std::nullopt});
        const auto manifest_file = folder / "manifest.json";
        if (!manifest::write_manifest_json(manifest_file, record)) {
            error = "no manifest";
            return;
        }
        mcp_port = manifest::bind_loopback_once(0).value_or(0);
        start_server(manifest_file);
    }

    ~Setup() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    void start_server(const std::filesystem::path& manifest_file) {
        std::vector<std::string> env_store = {
            "HOME=" + folder.path().string(),
            "KESTRUNE_MCP_HTTP_PORT=" + std::to_string(mcp_port),
            "KESTRUNE_SIDECAR_HEALTH_PORT=0",
            "KESTRUNE_PROJECT_TOKEN=",
            "KESTRUNE_MANIFEST_PATH=" + manifest_file.string(),
            "KESTRUNE_DIE_WITH_PARENT=1",
            "KESTRUNE_PARENT_PID=" + std::to_string(::getpid()),
            "KESTRUNE_LOG=warn",
        };
        std::vector<char*> envp;
        for (auto& entry : env_store) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string binary = bench::mcp_server_binary();
        char* argv[] = {binary.data(), nullptr};
        server = ::fork();
        if (server == 0) {
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        for (int tries = 0; tries < 200; ++tries) {
            testing::BlockingHttpClient probe(mcp_port, 1);
            if (probe.connected()) return;
            std::this_thread::sleep_for(10ms);
        }
        error = "the MCP server did not listen";
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

std::string http_post(std::uint16_t port, std::string_view path, const std::string& headers, const std::string& body) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       path, port, headers, body.size(), body);
}

// One client's MCP session: initialize and the initialized notification; its id.
std::optional<std::string> open_session(testing::BlockingHttpClient& client, std::uint16_t port, int n) {
    const std::string auth = fmt::format("Authorization: Bearer {}\r\nAccept: application/json, text/event-stream\r\n", kMcpToken);
    const std::string init = json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                  {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                              {"clientInfo", {{"name", fmt::format("bench-{}", n)}, {"version", "1"}}}}}}
                                 .dump();
    auto answer = client.request(http_post(port, "/mcp", auth, init));
    if (!answer || answer->status != 200) return std::nullopt;
    auto id = answer->header("Mcp-Session-Id");
    if (!id) return std::nullopt;
    auto notified = client.request(http_post(port, "/mcp", auth + "Mcp-Session-Id: " + *id + "\r\n",
                                             R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    if (!notified || notified->status != 202) return std::nullopt;
    return id;
}

void BM_McpToolCallAddedLatency(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<std::vector<double>> direct(kClients);
    std::vector<std::vector<double>> through(kClients);
    std::atomic<int> failures{0};
    const double server_cpu_before = cpu_seconds(s.server);
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + run_length();
        std::vector<std::jthread> clients;
        for (int n = 0; n < kClients; ++n) {
            clients.emplace_back([&, n] {
                testing::BlockingHttpClient api(s.api->port());
                testing::BlockingHttpClient mcp(s.mcp_port);
                const auto session = open_session(mcp, s.mcp_port, n);
                if (!session) {
                    ++failures;
                    return;
                }
                const std::string route = fmt::format(
                    "GET /api/v1/mcp/project/active-ticket HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Project-Token: {}\r\n\r\n",
                    s.api->port(), kMcpToken);
                const std::string headers = fmt::format(
                    "Authorization: Bearer {}\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: {}\r\n"
                    "MCP-Protocol-Version: 2025-06-18\r\n",
                    kMcpToken, *session);
                for (int call = 0; std::chrono::steady_clock::now() < end; ++call) {
                    const std::string body = fmt::format(
                        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kestrune_get_active_ticket","arguments":{{}}}}}})",
                        call + 1);
                    auto t0 = std::chrono::steady_clock::now();
                    auto plain = api.request(route);
                    auto t1 = std::chrono::steady_clock::now();
                    auto tool = mcp.request(http_post(s.mcp_port, "/mcp", headers, body));
                    auto t2 = std::chrono::steady_clock::now();
                    if (!plain || plain->status != 200 || !tool || tool->status != 200 ||
                        tool->body.find("Kestrune-Ticket: T") == std::string::npos) {
                        ++failures;
                        return;
                    }
                    direct[n].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    through[n].push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
                }
            });
        }
    }
    if (failures > 0) {
        state.SkipWithError("a call was not answered with the active ticket");
        return;
    }
    std::vector<double> all_direct;
    std::vector<double> all_through;
    for (int n = 0; n < kClients; ++n) {
        all_direct.insert(all_direct.end(), direct[n].begin(), direct[n].end());
        all_through.insert(all_through.end(), through[n].begin(), through[n].end());
    }
    state.counters["calls"] = static_cast<double>(all_through.size());
    // The server's own CPU per call, which the machine's load does not inflate as it does latency.
    state.counters["server_cpu_us_per_call"] =
        all_through.empty() ? 0 : (cpu_seconds(s.server) - server_cpu_before) * 1e6 / static_cast<double>(all_through.size());
    state.counters["direct_p50_us"] = percentile(all_direct, 0.50);
    state.counters["direct_p99_us"] = percentile(all_direct, 0.99);
    state.counters["mcp_p50_us"] = percentile(all_through, 0.50);
    state.counters["mcp_p99_us"] = percentile(all_through, 0.99);
    state.counters["added_p50_us"] = percentile(all_through, 0.50) - percentile(all_direct, 0.50);
    state.counters["added_p99_us"] = percentile(all_through, 0.99) - percentile(all_direct, 0.99);
}

BENCHMARK(BM_McpToolCallAddedLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The resident memory of `pid` in MiB, from /proc/<pid>/status; 0 when unreadable.
double resident_mb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_McpServerMemoryAfterLargeMessages(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    constexpr int kMessagesPerClient = 6;
    json arguments = {{"text", std::string(1'000'000, 'x')}, {"items", json::array()}};
    for (int i = 0; i < bench::sized(180'000, 1'000); ++i) arguments["items"].push_back({{"a", i}});
    const std::string body =
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
             {"params", {{"name", "kestrune_no_such_tool"}, {"arguments", arguments}}}}.dump();
    const double start = resident_mb(s.server);
    std::atomic<double> peak{start};
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::jthread> clients;
        for (int n = 0; n < kClients; ++n) {
            clients.emplace_back([&, n] {
                testing::BlockingHttpClient mcp(s.mcp_port, 30);
                const auto session = open_session(mcp, s.mcp_port, n);
                if (!session) {
                    ++failures;
                    return;
                }
                const std::string headers = fmt::format(
                    "Authorization: Bearer {}\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: {}\r\n"
                    "MCP-Protocol-Version: 2025-06-18\r\n",
                    kMcpToken, *session);
                for (int m = 0; m < kMessagesPerClient; ++m) {
                    auto answer = mcp.request(http_post(s.mcp_port, "/mcp", headers, body));
                    if (!answer || answer->status != 200) ++failures;
                    peak = std::max(peak.load(), resident_mb(s.server));
                }
            });
        }
    }
    if (failures > 0) {
        state.SkipWithError("a large message was not answered");
        return;
    }
    std::this_thread::sleep_for(bench::smoke_run() ? 1s : 20s);
    const double after = resident_mb(s.server);
    state.counters["start_mb"] = start;
    state.counters["peak_mb"] = peak.load();
    state.counters["after_mb"] = after;
    state.counters["kept_mb"] = after - start;
}

BENCHMARK(BM_McpServerMemoryAfterLargeMessages)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
