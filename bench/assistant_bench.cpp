// The assistant's gateway paths on loopback: the event-stream relay (what one gateway chunk costs
// to become the page's event, and 10,000 small events end to end through the stub gateway with the
// memory they take), twenty sequential organisation-admin style calls with a fresh client each
// over plain http and over TLS (a new connection and handshake per call, the client's only mode),
// and shaping a scan of 10,000 items for upload.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/tls_test_server.hpp"
#include "../tests/support/stub_gateway.hpp"
#include "net/http_client.hpp"
#include "process_memory.hpp"
#include "services/assistant/event_relay.hpp"
#include "services/assistant/stream_relay.hpp"
#include "services/codebase_upload/shape_scan.hpp"
#include "services/gateway/bearer.hpp"
#include "services/gateway/request_table.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

// One gateway chunk holding one small event, read into the event the page gets.
void BM_RelayChunkToEvent(benchmark::State& state) {
    services::assistant::EventBlockReader reader;
    std::vector<services::assistant::RelayedEvent> events;
    const std::string chunk = "event: token\ndata: {\"text\":\"h\\u00e9llo world\"}\n\n";
    for (auto _ : state) {
        events.clear();
        reader.feed(chunk, events);
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayChunkToEvent);

// 10,000 small events through the stub gateway, the HTTP client's streamed read and the relay
// queue, until the last event is taken; peak resident memory growth alongside.
void BM_RelayTenThousandEvents(benchmark::State& state) {
    const int count = kestrune::bench::sized(10000, 50);
    testing::StubGateway stub;
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) pieces.push_back("data: {\"text\":\"token " + std::to_string(i) + "\"}\n\n");
    long peak_growth = 0;
    for (auto _ : state) {
        testing::StubReply reply{200, "", "text/event-stream"};
        reply.chunks = pieces;
        stub.push(reply);
        const long before = kestrune::bench::status_kib("VmRSS");
        kestrune::bench::reset_peak_rss();
        services::assistant::StreamCall call;
        call.fallback_bearer = "bench-token";
        call.url = stub.url() + "/v1/invoke-stream";
        call.body = "{}";
        auto relay = services::assistant::StreamRelay::start(call);
        int seen = 0;
        for (;;) {
            auto item = relay->next(5s);
            if (!item || item->kind != services::assistant::RelayItem::Kind::Event) break;
            ++seen;
        }
        peak_growth = std::max(peak_growth, kestrune::bench::status_kib("VmHWM") - before);
        if (seen != count) state.SkipWithError("events lost");
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_growth);
}
BENCHMARK(BM_RelayTenThousandEvents)->Unit(benchmark::kMillisecond);

// Twenty sequential calls as the organisation-admin proxies make them: the bearer sequence with a
// fresh client (and connection) per call, 30 s limit.
void BM_TwentyAdminCallsPlainHttp(benchmark::State& state) {
    testing::StubGateway stub;
    stub.set_default({200, R"({"teams":[]})"});
    const services::gateway::BearerStore store;
    const std::string url = stub.url() + "/v1/orgs/org-1/teams";
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto answer = services::gateway::send_with_bearer_retry(
                store, std::string("bench-token"),
                [&](std::string_view token) { return services::gateway::request_for_account_get(url, token); },
                {std::chrono::steady_clock::now() + 30s, {}});
            if (!answer) state.SkipWithError("call failed");
        }
    }
}
BENCHMARK(BM_TwentyAdminCallsPlainHttp)->Unit(benchmark::kMillisecond);

// The same twenty calls over TLS against a loopback server whose certificate the client trusts
// through its trust-store setting: each call builds its TLS context and shakes hands anew.
void BM_TwentyAdminCallsTlsFreshClient(benchmark::State& state) {
    const auto cert = std::filesystem::temp_directory_path() / "kestrune-bench-tls.pem";
    testing::TlsTestServer server(cert);
    net::HttpClientOptions options;
    options.ca_file = cert;
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/v1/orgs/org-1/teams";
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto request = services::gateway::request_for_account_get(url, "bench-token");
            request.timeout = 30s;
            auto answer = net::http_request(request, options);
            if (!answer) state.SkipWithError(answer.error().to_string().c_str());
        }
    }
    std::filesystem::remove(cert);
}
BENCHMARK(BM_TwentyAdminCallsTlsFreshClient)->Unit(benchmark::kMillisecond);

services::scan::ProjectScan ten_thousand_items() {
    services::scan::ProjectScan scan;
    const int count = kestrune::bench::sized(10000, 100);
    const char* categories[] = {"manifest", "config", "doc", "route", "schema", "structure"};
    for (int i = 0; i < count; ++i) {
        const std::string category = categories[i % 6];
        std::string text = "line of project text " + std::to_string(i) + "\n";
        text += std::string(static_cast<std::size_t>(200 + (i % 7) * 300), 'x');
        scan.items.push_back({category, "src/dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".md",
                              "File " + std::to_string(i), "{\"text\":\"" + text + "\"}", 0.5});
    }
    scan.items.push_back({"structure", "", "Directory Structure", R"({"tree":"src/\n  a"})", 1.0});
    return scan;
}

void BM_ShapeTenThousandItems(benchmark::State& state) {
    const auto scan = ten_thousand_items();
    for (auto _ : state) {
        auto shaped = services::codebase_upload::shape_scan_for_upload(scan);
        benchmark::DoNotOptimize(shaped);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scan.items.size()));
}
BENCHMARK(BM_ShapeTenThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace
