// The direct gateway calls on loopback against the stub gateway that answers at once: one judge
// call with a packet of 40 diffed changes (bearer sequence, a fresh connection, answer read), and
// one evaluation request of the largest body the route takes (300,000 bytes) through the real
// router: the read of the body, the secret scan of its every decoded string and of the decoded
// document, and the forward. What is measured is
// the program's own share of a call; the real gateway's time comes on top.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/support/stub_gateway.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "services/gateway/bearer.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/receipt/packet_forms.hpp"
#include "smoke.hpp"
#include "route_call.hpp"

namespace {

using namespace kestrune;

constexpr const char* kLocalToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

services::receipt::ZerkPacket forty_diffs() {
    services::receipt::ZerkPacket packet;
    packet.turn_id = "zerk-r1-1700000000000-1";
    packet.receipt_id = "r1";
    packet.ticket = {"Ticket", std::string(2000, 's'), "- one\n- two", "[]"};
    std::string diff;
    for (int line = 0; line < 60; ++line) diff += "+    let value_" + std::to_string(line) + " = compute(input, 42);\n";
    const int changes = kestrune::bench::sized(40, 2);
    for (int i = 0; i < changes; ++i) {
        packet.unexplained.push_back({"src/module_" + std::to_string(i) + ".rs", "modified",
                                      services::receipt::PacketChange::Commit{"Change module", diff}});
    }
    packet.criteria = {{"AC1", "one"}, {"AC2", "two"}};
    return packet;
}

void BM_JudgeCallRoundTrip(benchmark::State& state) {
    testing::StubGateway stub;
    stub.set_default({200, R"({"verdict":"on_plan","confidence":0.9,"files":{"0":0.1}})"});
    const auto packet = forty_diffs();
    const services::gateway::BearerStore store;  // no auth database: the fallback bearer goes out
    const std::optional<std::string> bearer = "bench-token";
    for (auto _ : state) {
        auto reply = services::judgement::judge_receipt(store, stub.url(), packet, bearer);
        if (!reply.as<services::judgement::JudgeAnswered>()) state.SkipWithError("no answer");
    }
    state.counters["packet_bytes"] = static_cast<double>(services::receipt::serialize_zerk_packet(packet).size());
}
BENCHMARK(BM_JudgeCallRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ZerkEvalLargestBody(benchmark::State& state) {
    testing::StubGateway stub;
    stub.set_default({200, R"({"score":1})"});
    const char* previous = std::getenv("KESTRUNE_GATEWAY_URL");
    const std::string saved = previous ? previous : "";
    ::setenv("KESTRUNE_GATEWAY_URL", stub.url().c_str(), 1);

    auto app = std::make_shared<app::AppState>();
    app->local_api_token = kLocalToken;
    app->ui_capability = std::string(64, 'c');
    app::attach_services(*app);
    const api::Router router = api::build_router(app);

    std::string body = R"({"items":[)";
    const std::string item = R"({"path":"src/lib.rs","note":"the cache key is computed from the user id"})";
    const std::size_t cap = kestrune::bench::sized<std::size_t>(300'000, 4'000);
    while (body.size() + item.size() + 3 < cap) {
        if (body.back() != '[') body += ',';
        body += item;
    }
    body += "]}";

    for (auto _ : state) {
        api::Request request;
        request.http.method = "POST";
        request.http.target = request.http.path = "/api/v1/internal/receipts/zerk-eval";
        request.http.headers.add("X-Kestrune-Local-Token", kLocalToken);
        request.http.headers.add("Authorization", "Bearer bench-token");
        const api::Response response = bench::answer_with_body(router, request, body);
        if (response.status() != 200) state.SkipWithError(response.http.body.c_str());
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
    if (previous) ::setenv("KESTRUNE_GATEWAY_URL", saved.c_str(), 1);
    else ::unsetenv("KESTRUNE_GATEWAY_URL");
}
BENCHMARK(BM_ZerkEvalLargestBody)->Unit(benchmark::kMillisecond);

}  // namespace
