// A hook-sized POST through the whole local API frame over loopback: CORS, trace, request log,
// local token, body limit, loopback host and the handler frame, on the real server. Each
// benchmark thread is one keep-alive client; run with 8 threads.
//
// Two routers: one holding only the hook-event route, and the real router with every route of
// the tables; the difference is the cost of routing among all of them. POST /hook/prompt is served
// by its placeholder in both (a 501 after reading the body), so only the route count differs.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/blocking_http_client.hpp"
#include "api/not_built.hpp"
#include "api/routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "net/runtime.hpp"

namespace {

using namespace kestrune;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kHookBodyBytes = 2048;
constexpr int kOneRoute = 0;
constexpr int kAllRoutes = 1;

api::Router one_route_router(std::shared_ptr<app::AppState> state) {
    api::Router hooks;
    hooks.post("/hook/prompt", api::not_built(KESTRUNE_OPERATION(hook_prompt, record), api::BodyUse::Json));
    api::Router internal;
    internal.merge(api::guard_hook_event_group(std::move(hooks)));
    return api::assemble_top(api::guard_internal_set(std::move(internal)), api::Router{}, std::move(state));
}

struct Server {
    net::Runtime runtime{4};
    std::unique_ptr<net::HttpServer> http;

    explicit Server(int routes) {
        auto state = std::make_shared<app::AppState>();
        state->local_api_token = kToken;
        auto router = std::make_shared<const api::Router>(routes == kAllRoutes ? api::build_router(state)
                                                                               : one_route_router(state));
        http = std::move(*net::HttpServer::start(runtime, api::http_handler(router)));
    }
};

Server& server(int routes) {
    static Server one(kOneRoute);
    static Server all(kAllRoutes);
    return routes == kAllRoutes ? all : one;
}

std::string hook_body() {
    std::string body = R"({"session_id":"s1","hook_event_name":"Stop","transcript":")";
    body.append(kHookBodyBytes - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

std::string hook_request(std::uint16_t port) {
    const std::string body = hook_body();
    return fmt::format("POST /api/v1/internal/hook/prompt HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kestrune-Local-Token: {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       port, kToken, body.size(), body);
}

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_HookPostThroughFrame(benchmark::State& state) {
    const std::uint16_t port = server(static_cast<int>(state.range(0))).http->port();
    const std::string request = hook_request(port);
    testing::BlockingHttpClient client(port);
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
        if (!response || response->status != 501) {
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

// The same request routed in process, without the transport: the cost of the layers, the route
// match and the frame alone, where socket and scheduling noise cannot hide a difference between
// one route and all routes.
void BM_HookPostRouted(benchmark::State& state) {
    auto app_state = std::make_shared<app::AppState>();
    app_state->local_api_token = kToken;
    const api::Router router =
        state.range(0) == kAllRoutes ? api::build_router(app_state) : one_route_router(app_state);
    const std::string body = hook_body();
    for (auto _ : state) {
        api::Request request;
        request.http.method = "POST";
        request.http.target = request.http.path = "/api/v1/internal/hook/prompt";
        request.http.headers.add("Host", "127.0.0.1");
        request.http.headers.add("X-Kestrune-Local-Token", kToken);
        request.http.headers.add("Content-Type", "application/json");
        api::Outcome outcome = router.handle(request);
        auto* needs_body = std::get_if<api::BodyNeeded>(&outcome);
        if (!needs_body) {
            state.SkipWithError("the route answered before reading the body");
            break;
        }
        net::BodyRead read;
        read.body = body;
        api::Response response = needs_body->finish(request, std::move(read));
        benchmark::DoNotOptimize(response);
    }
}

BENCHMARK(BM_HookPostRouted)->ArgName("all_routes")->Arg(kOneRoute)->Arg(kAllRoutes);
BENCHMARK(BM_HookPostThroughFrame)->ArgName("all_routes")->Arg(kOneRoute)->Arg(kAllRoutes)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
