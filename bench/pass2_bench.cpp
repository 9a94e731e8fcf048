// The second pass through POST /import/pass2 on the real router against the loopback stub gateway.
//   BM_Pass2SlowGateway/<gaps>/<delay ms>   gaps selected over the four task kinds (spec, doc,
//                                           architecture, relationship), the stub answering each
//                                           call after the delay. total_ms: the run; calls: what
//                                           the stub received; hold_max_ms: the longest hold of
//                                           the main lock by anyone while it ran; list_p99_ms,
//                                           list_max_ms, list_calls: the Spec panel's node list
//                                           (2,000 nodes) looping on another thread meanwhile
//   BM_Pass2WideLineUpload/<bytes>          one spec gap whose source is a single line of that
//                                           size: upload_bytes is the request body the gateway
//                                           received, excerpt_bytes the excerpt in it
// Aim: the lock is never held across a call (hold_max_ms far below the delay) and the list's p99
// stays under 50 ms while calls wait. The excerpt takes the first 200 lines and no line has a
// cap of its own, so a single wide line goes out whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/stub_gateway.hpp"
#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/ingestion_records.hpp"
#include "lock_hold_db.hpp"
#include "logging/log.hpp"
#include "services/context/node_service.hpp"
#include "percentile.hpp"
#include "smoke.hpp"
#include "route_call.hpp"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLocalToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kScanId = "S";
constexpr std::int64_t kListedNodes = 2000;
// The Spec panel's node list, looping beside the pass.
constexpr const char* kListHolder = "context_node::list_context_nodes";

struct Pass2Fixture {
    testing::TempFolder dir{"bench-pass2"};
    fs::path root;
    std::shared_ptr<app::AppState> state;
};

// The program's databases and services, project P connected to `root` with 2,000 context nodes,
// and the gateway at `gateway_url`.
std::unique_ptr<Pass2Fixture> pass2_fixture(const std::string& gateway_url) {
    auto fixture = std::make_unique<Pass2Fixture>();
    fixture->root = fixture->dir / "repo";
    fs::create_directories(fixture->root / "src");
    fs::create_directories(fixture->dir / ".kestrune");
    auto main_db = db::open_main_db(fixture->dir / ".kestrune" / "kestrune.db");
    auto version_db = db::open_version_db(fixture->dir / ".kestrune" / "kestrune.version.db");
    if (!main_db || !version_db) std::abort();
    auto state = std::make_shared<app::AppState>();
    // Every hold over a millisecond is logged, so the longest one can be read back.
    state->db = std::make_shared<db::DbMutex>(std::move(*main_db), std::chrono::milliseconds(1));
    state->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version_db)));
    state->app_data_dir = fixture->dir.path();
    state->gateway_url = gateway_url;
    state->local_api_token = kLocalToken;
    state->ui_capability = std::string(64, 'c');
    app::attach_services(*state);
    {
        auto held = db::db_lock_guard(*state->db, "bench::seed");
        db::Connection& conn = *held.guard;
        if (!conn.execute("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'g')") ||
            !conn.execute("INSERT INTO repo_connection (id, project_id, path) VALUES ('c', 'P', ?1)",
                          fixture->root.string()) ||
            !conn.execute_batch(fmt::format(
                "WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < {}) "
                "INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                "SELECT printf('n%05d', v), 'P', 'node ' || v, 'spec', 'project', printf('%.300c', 'x') FROM k;",
                kListedNodes))) {
            std::abort();
        }
    }
    fixture->state = std::move(state);
    return fixture;
}

// Adds a selected gap of the scan naming one source.
void add_selected_gap(Pass2Fixture& fixture, const std::string& category, const std::string& source) {
    auto held = db::db_lock_guard(*fixture.state->db, "bench::seed");
    const std::string sources = json::array({source}).dump();
    auto gap = db::queries::insert_ingestion_gap(
        *held.guard, db::queries::NewIngestionGap{"P", kScanId, category, "missing " + category, sources});
    if (!gap || !db::queries::select_scan_gap(*held.guard, kScanId, gap->id)) std::abort();
}

api::Response post_run(const api::Router& router, const Pass2Fixture& fixture) {
    api::Request request;
    request.http.method = "POST";
    request.http.target = request.http.path = "/api/v1/internal/import/pass2";
    request.http.headers.add("X-Kestrune-Local-Token", kLocalToken);
    request.http.headers.add("X-Kestrune-UI-Capability", fixture.state->ui_capability);
    request.http.headers.add("Authorization", "Bearer bench-token");
    request.http.headers.add("Content-Type", "application/json");
    const std::string body = json{{"project_id", "P"}, {"scan_id", kScanId}}.dump();
    return bench::answer_with_body(router, request, body);
}

testing::StubReply invoke_answer(const json& result, std::chrono::milliseconds delay) {
    return testing::StubReply{
        200, json{{"result", result}, {"usage", {{"tokens_consumed", 1500}, {"cost_usd", 0.01}}}}.dump(), "application/json",
        delay};
}

// The category of gap `i` and the answer its task gets.
std::pair<std::string, json> gap_kind(std::int64_t i) {
    switch (i % 4) {
        case 0: return {"spec", json{{"module_name", fmt::format("mod{}", i)}, {"purpose", "Handles requests"}, {"confidence", 0.8}}};
        case 1: return {"doc", json{{"summary", "A module"}, {"key_points", json::array({"one"})}, {"classification", "doc"}, {"confidence", 0.7}}};
        case 2: return {"architecture", json{{"components", json::array({json{{"name", fmt::format("api{}", i)}, {"role", "serves"}, {"confidence", 0.7}}})}}};
        default: return {"schema", json{{"edges", json::array({json{{"from", "api"}, {"to", "db"}, {"kind", "uses"}}})}}};
    }
}

using kestrune::bench::percentile_percent;

// Who but the list held the lock that long, and where: " holder at file:line (n ms)" for each.
std::string pass_holds_of_at_least(logging::Capture& capture, double ms) {
    const auto text = [](const logging::FieldValue* field) {
        const auto* value = field ? std::get_if<std::string>(field) : nullptr;
        return value ? *value : std::string("?");
    };
    std::string found;
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* held = logging::find_field(record, "held_ms");
        const auto* length = held ? std::get_if<std::uint64_t>(held) : nullptr;
        const std::string holder = text(logging::find_field(record, "holder"));
        if (!length || static_cast<double>(*length) < ms || holder == kListHolder) continue;
        found += fmt::format(" {} at {} ({} ms)", holder, text(logging::find_field(record, "at")), *length);
    }
    return found;
}

void BM_Pass2SlowGateway(benchmark::State& state) {
    const auto gaps = state.range(0);
    const std::chrono::milliseconds delay(state.range(1));
    std::string source_text;
    for (int line = 0; line < 300; ++line) source_text += fmt::format("export const value{} = compute({});\n", line, line);
    for (auto _ : state) {
        state.PauseTiming();
        testing::StubGateway stub;
        auto fixture = pass2_fixture(stub.url());
        for (std::int64_t i = 0; i < gaps; ++i) {
            const std::string source = fmt::format("src/mod{}.ts", i);
            std::ofstream(fixture->root / source) << source_text;
            auto [category, answer] = gap_kind(i);
            add_selected_gap(*fixture, category, source);
            stub.push(invoke_answer(answer, delay));
        }
        const api::Router router = api::build_router(fixture->state);
        logging::Capture capture;
        std::atomic<bool> done{false};
        std::vector<double> latencies;
        std::thread lister([&] {
            const auto& nodes = *fixture->state->context_nodes;
            while (!done.load()) {
                const auto start = std::chrono::steady_clock::now();
                auto page = nodes.list(kListHolder, "P", 100, std::nullopt);
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (!page) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const api::Response answer = post_run(router, *fixture);
        const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        done = true;
        lister.join();
        const double longest = bench::longest_hold_ms(capture);
        state.counters["total_ms"] = total;
        state.counters["calls"] = static_cast<double>(stub.request_count());
        state.counters["hold_max_ms"] = longest;
        state.counters["list_p99_ms"] = percentile_percent(latencies, 99);
        state.counters["list_max_ms"] = percentile_percent(latencies, 100);
        state.counters["list_calls"] = static_cast<double>(latencies.size());
        const json counts = json::parse(answer.http.body, nullptr, false);
        if (answer.status() != 200 || counts.is_discarded() || counts.value("items_created", std::int64_t{0}) != gaps ||
            stub.request_count() != static_cast<std::size_t>(gaps)) {
            state.SkipWithError(fmt::format("the run failed: {} {}", answer.status(), answer.http.body).c_str());
            return;
        }
        // Only the pass can hold the lock across its calls. The list's own holds are its reading
        // time (list_max_ms), which a loaded machine stretches.
        const double longest_by_pass = bench::longest_hold_ms_except(capture, kListHolder);
        if (longest_by_pass >= static_cast<double>(delay.count())) {
            state.SkipWithError(fmt::format("the main lock was held {} ms, across a gateway call:{}", longest_by_pass,
                                            pass_holds_of_at_least(capture, static_cast<double>(delay.count())))
                                    .c_str());
            return;
        }
        fixture.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Pass2SlowGateway)
    // The smoke run's delay stands clear of the holds a loaded machine stretches (holds other than
    // the list's reached 170 ms beside a full parallel test run): only a hold across a call lasts as long.
    ->Args({bench::sized<std::int64_t>(20, 2), bench::sized<std::int64_t>(2000, 500)})
    ->Iterations(bench::iterations(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Pass2WideLineUpload(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // Room for the whole line: what is measured is what the program sends, not what a gateway takes.
    testing::StubGateway stub(bytes * 2 + 1024 * 1024);
    stub.set_default(invoke_answer(gap_kind(0).second, std::chrono::milliseconds(0)));
    auto fixture = pass2_fixture(stub.url());
    {
        // Prose without a line feed, a few digits and punctuation as in minified sources.
        std::string line;
        line.reserve(bytes);
        for (std::size_t i = 0; line.size() < bytes; ++i) line += fmt::format("var a{}=f(b,{});", i % 1000, i % 97);
        line.resize(bytes);
        std::ofstream(fixture->root / "src" / "bundle.min.js") << line;
    }
    const api::Router router = api::build_router(fixture->state);
    std::size_t upload = 0;
    std::size_t excerpt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto held = db::db_lock_guard(*fixture->state->db, "bench::reset");
            if (!held.guard->execute_batch("DELETE FROM ingestion_item; DELETE FROM ingestion_gap;")) std::abort();
        }
        add_selected_gap(*fixture, "spec", "src/bundle.min.js");
        const std::size_t before = stub.request_count();
        state.ResumeTiming();
        const api::Response answer = post_run(router, *fixture);
        state.PauseTiming();
        if (answer.status() != 200 || stub.request_count() != before + 1) {
            state.SkipWithError(fmt::format("the run failed: {} {}", answer.status(), answer.http.body).c_str());
            return;
        }
        const auto sent = stub.requests().back();
        upload = sent.body.size();
        const json body = json::parse(sent.body, nullptr, false);
        if (body.is_discarded()) {
            state.SkipWithError("the request body is not JSON");
            return;
        }
        excerpt = body["input"]["module_files"].empty() ? 0 : body["input"]["module_files"][0]["content"].get<std::string>().size();
        state.ResumeTiming();
    }
    state.counters["upload_bytes"] = static_cast<double>(upload);
    state.counters["excerpt_bytes"] = static_cast<double>(excerpt);
    state.counters["source_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Pass2WideLineUpload)
    ->Arg(bench::sized<std::int64_t>(20 * 1024 * 1024, 256 * 1024))
    ->Iterations(bench::iterations(3))
    ->Unit(benchmark::kMillisecond);

}  // namespace
