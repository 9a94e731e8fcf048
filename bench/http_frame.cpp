// The local API's HTTP frame over loopback, against the floor a bare Boost.Beast server with a
// thread per connection sets for the same client (keep_alive_load.hpp: 2 benchmark threads of 4
// keep-alive connections each, as `wrk -t2 -c8` drives the program).
//
//   BM_HealthBareBeast       GET /api/v1/health answered by a minimal thread-per-connection Beast
//                            server (blocking reads and writes of a small 200 JSON body): the
//                            reference.
//   BM_HealthThroughFrame    the same request through the real server, router and layers (CORS,
//                            trace, request log) with logging on as the program runs it: every
//                            request's "finished processing request" record goes to the daily
//                            file and to standard error (here /dev/null). `times_bare` is the
//                            bare server's rate over this one's in the same run; aim: at most 1.5.
//   BM_HookPostThroughFrame  a hook-sized POST (2 KiB body) through the frame, with a router that
//                            holds only the hook-event group and with the real router holding
//                            every route of the tables: the difference is the cost of routing
//                            among all of them. Both serve the real hook handler on a state
//                            without a database, which answers 404 after reading the body.
//   BM_HookPostRouted        the same request routed in process, without the transport.
// `requests_per_s` is summed over the connections; `cpu_us_per_request` is the whole process's CPU
// time per answer (server, client, log writer), which other work on the machine moves far less.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/temp_folder.hpp"
#include "api/routes.hpp"
#include "api/routes/hook_agent_routes.hpp"
#include "api/serve.hpp"
#include "app/app_state.hpp"
#include "bare_beast_server.hpp"
#include "keep_alive_load.hpp"
#include "logging/pipeline.hpp"
#include "logging/setup.hpp"

namespace {

using namespace kestrune;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kHookBodyBytes = 2048;
constexpr int kClientThreads = 2;
constexpr int kConnectionsPerClient = 4;
constexpr int kHookRouteOnly = 0;
constexpr int kAllRoutes = 1;
// The hook handler's answer on a state without a database: the project cannot be confirmed.
constexpr int kHookStatus = 404;

api::Router hook_group_router(std::shared_ptr<app::AppState> state) {
    return api::assemble_top(api::guard_internal_set(api::routes::hook_event_routes()), api::Router{}, std::move(state));
}

std::shared_ptr<app::AppState> token_state() {
    auto state = std::make_shared<app::AppState>();
    state->local_api_token = kToken;
    return state;
}

struct FrameServer {
    std::unique_ptr<net::HttpServer> http;

    explicit FrameServer(api::Router router) {
        http = std::move(*net::HttpServer::start(api::http_handler(std::make_shared<const api::Router>(std::move(router)))));
    }
};

FrameServer& frame_server(int routes) {
    static FrameServer hook_only(hook_group_router(token_state()));
    static FrameServer all([] {
        auto state = token_state();
        return api::build_router(state);
    }());
    return routes == kAllRoutes ? all : hook_only;
}

std::string health_request(std::uint16_t port) {
    return fmt::format("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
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

// CPU time of the whole process (server, client and log writer threads) in seconds.
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Drives the load for the benchmark loop; the rate of the whole run (every thread runs the same
// number of iterations), measured by thread 0 between the barriers around the loop. Thread 0
// also reports `cpu_us_per_request`, the process's CPU time per answer: unlike the rate, it
// hardly moves when other work shares the machine.
double run_load(benchmark::State& state, std::uint16_t port, const std::string& request, int expected_status) {
    bench::KeepAliveLoad load(port, request, expected_status, kConnectionsPerClient);
    if (!load.error().empty()) {
        state.SkipWithError(load.error().c_str());
        return 0;
    }
    std::optional<std::chrono::steady_clock::time_point> start;
    double cpu_start = 0;
    for (auto _ : state) {
        if (!start) {
            start = std::chrono::steady_clock::now();
            cpu_start = process_cpu_seconds();
        }
        if (!load.next_answer()) {
            state.SkipWithError(load.error().c_str());
            return 0;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *start;
    const double requests = static_cast<double>(state.iterations() * state.threads());
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) state.counters["cpu_us_per_request"] = (process_cpu_seconds() - cpu_start) * 1e6 / requests;
    return requests / elapsed.count();
}

// The bare server's rate in this run, for the frame leg's `times_bare`.
std::atomic<double> g_bare_rate{0};

void BM_HealthBareBeast(benchmark::State& state) {
    static bench::BareBeastServer bare;
    const double rate = run_load(state, bare.port(), health_request(bare.port()), 200);
    if (state.thread_index() == 0 && rate > 0) g_bare_rate = rate;
}

// Logging as the program sets it up, for the frame leg only: the daily file in a folder of its
// own and standard error on /dev/null. Afterwards records go nowhere again.
struct ProgramLogging {
    testing::TempFolder folder{"bench-http-log"};
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    logging::LoggingGuard guard = logging::init_logging(options());
    logging::LoggingOptions options() const {
        logging::LoggingOptions chosen;
        chosen.log_dir = folder.path();
        chosen.stderr_fd = null_fd;
        return chosen;
    }
    ~ProgramLogging() {
        guard.release();
        logging::detail::install_pipeline(nullptr);
        // The descriptor stays open: a thread still holding the old pipeline may write to it.
    }
};
std::optional<ProgramLogging> g_logging;

void logging_on(const benchmark::State&) { g_logging.emplace(); }
void logging_off(const benchmark::State&) { g_logging.reset(); }

void BM_HealthThroughFrame(benchmark::State& state) {
    static FrameServer health(api::build_router(token_state()));
    const std::uint16_t port = health.http->port();
    const double rate = run_load(state, port, health_request(port), 200);
    const double bare = g_bare_rate.load();
    if (state.thread_index() == 0 && rate > 0 && bare > 0) state.counters["times_bare"] = bare / rate;
}

void BM_HookPostThroughFrame(benchmark::State& state) {
    const std::uint16_t port = frame_server(static_cast<int>(state.range(0))).http->port();
    run_load(state, port, hook_request(port), kHookStatus);
}

// The same request routed in process, without the transport: the cost of the layers, the route
// match and the frame alone, where socket and scheduling noise cannot hide a difference between
// the hook group and all routes.
void BM_HookPostRouted(benchmark::State& state) {
    const auto app_state = token_state();
    const api::Router router = state.range(0) == kAllRoutes ? api::build_router(app_state) : hook_group_router(app_state);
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
        if (response.status() != kHookStatus) {
            state.SkipWithError("the hook route answered an unexpected status");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}

BENCHMARK(BM_HealthBareBeast)->Threads(kClientThreads)->UseRealTime();
BENCHMARK(BM_HealthThroughFrame)->Threads(kClientThreads)->UseRealTime()->Setup(logging_on)->Teardown(logging_off);
BENCHMARK(BM_HookPostRouted)->ArgName("all_routes")->Arg(kHookRouteOnly)->Arg(kAllRoutes);
BENCHMARK(BM_HookPostThroughFrame)->ArgName("all_routes")->Arg(kHookRouteOnly)->Arg(kAllRoutes)->Threads(kClientThreads)->UseRealTime();

}  // namespace
