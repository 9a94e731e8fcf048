// A hook-sized POST through the whole local API frame over loopback: CORS, trace, request log,
// local token, body limit, loopback host and the handler frame, on the real server. Each
// benchmark thread is one keep-alive client; run with 8 threads.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/blocking_http_client.hpp"
#include "api/handler_frame.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "net/runtime.hpp"

namespace {

using namespace kestrune;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kHookBodyBytes = 2048;
constexpr api::Operation kRecordStop{"kestrune_lib::api::handlers::hooks", "record_stop", "hooks::record_stop"};

struct Server {
    net::Runtime runtime{4};
    std::unique_ptr<net::HttpServer> http;

    Server() {
        auto state = std::make_shared<app::AppState>();
        state->local_api_token = kToken;
        api::Router hooks;
        hooks.post("/hook/stop", api::handle_json(kRecordStop, [](api::Request&) -> api::ApiResult<api::JsonBody> {
            return api::JsonBody::raw(R"({"ok":true})");
        }, {.body = api::BodyUse::Json}));
        api::Router internal;
        internal.merge(api::guard_hook_event_group(std::move(hooks)));
        auto router = std::make_shared<const api::Router>(
            api::assemble_top(api::guard_internal_set(std::move(internal)), api::Router{}, state));
        http = std::move(*net::HttpServer::start(runtime, api::http_handler(router)));
    }
};

Server& server() {
    static Server instance;
    return instance;
}

std::string hook_request() {
    std::string body = R"({"session_id":"s1","hook_event_name":"Stop","transcript":")";
    body.append(kHookBodyBytes - body.size() - 2, 'x');
    body += "\"}";
    return fmt::format("POST /api/v1/internal/hook/stop HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Local-Token: {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       server().http->port(), kToken, body.size(), body);
}

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_HookPostThroughFrame(benchmark::State& state) {
    const std::string request = hook_request();
    testing::BlockingHttpClient client(server().http->port());
    if (!client.connected()) {
        state.SkipWithError("could not connect");
        return;
    }
    std::vector<double> latencies_us;
    latencies_us.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto response = client.request(request);
        const auto end = std::chrono::steady_clock::now();
        if (!response || response->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    // Percentiles are per client, averaged over the clients; the rate is summed over them.
    state.counters["p50_us"] = benchmark::Counter(percentile(latencies_us, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(percentile(latencies_us, 0.99), benchmark::Counter::kAvgThreads);
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(latencies_us.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HookPostThroughFrame)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
