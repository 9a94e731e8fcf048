// The organisation-administration call through the real router, against the stub gateway behind a
// TLS front on loopback:
//
//   ProxiedGetOverTls      one GET /orgs/teams as the page sends it: the context read from the
//                          registry, a fresh client and TLS handshake (no pooling, as the call
//                          requires), the answer read and written out again. Reports p50_ms and
//                          p99_ms of the calls; the real gateway's own time comes on top.
//   ExpiredTokenTwentyAtOnce
//                          20 calls at once while the stored token has just expired at the
//                          gateway (which refuses it at once; the sign-in provider answers the
//                          renewal after `provider_ms`). `exchanges` per round must be 1 and
//                          `gateway_requests` 40: every call retries with the one renewed token.
#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/fake_oauth_provider.hpp"
#include "../tests/support/isolated_home.hpp"
#include "../tests/support/stub_gateway.hpp"
#include "../tests/support/tls_test_server.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_queries.hpp"
#include "percentile.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/token_store.hpp"
#include "smoke.hpp"
#include "route_call.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

// The fixture stores this value in the program state and get_teams sends it as a header, so both
// sides must use the same constant.
constexpr const char* kOrgAdminLocalToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kOrgAdminClientId = "benchOrgAdmin0001";

// A program state with the organisation "o1" active, in a home of its own.
struct OrgAdminFixture {
    // Members are destroyed in reverse order, so the fixture lets go of the program state, with
    // its open registry connection, before the home folder that holds the file.
    testing::IsolatedHome home;
    std::shared_ptr<app::AppState> app = std::make_shared<app::AppState>();

    OrgAdminFixture() {
        app->local_api_token = kOrgAdminLocalToken;
        app->ui_capability = std::string(64, 'c');
        auto registry = db::open_registry_db(home.root() / "registry.db");
        // The organisation is written only if the registry opened; either failure ends the run
        // before anything is measured.
        if (!registry || !db::registry::write_org_context(*registry, "o1", "admin")) std::abort();
        app->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
    }

    // Hands the request straight to the router, without a listening socket on the caller's side.
    // Each call builds its own request, which lets the twenty threads of the other benchmark share
    // one fixture and one router.
    api::Response get_teams(const api::Router& router) const {
        api::Request request;
        request.http.method = "GET";
        request.http.target = request.http.path = "/api/v1/internal/orgs/teams";
        request.http.headers.add("X-Kestrune-Local-Token", kOrgAdminLocalToken);
        request.http.headers.add("Authorization", "Bearer bench-caller");
        return bench::answer_with_body(router, request);
    }
};

void BM_ProxiedGetOverTls(benchmark::State& state) {
    OrgAdminFixture fixture;
    testing::StubGateway stub;
    stub.set_default({200, R"({"teams":[{"id":"t1","name":"Core","members":[{"user_id":"u1","is_team_admin":true}]}]})"});
    const auto cert = fixture.home.root() / "gateway.pem";
    // The front passes calls on to the stub's port, so the stub must exist first. The same
    // certificate path is given to the program below as its CA file, and the URL says localhost,
    // the name the client connects to.
    testing::TlsTestServer front(cert, stub.port());
    fixture.home.env().set("KESTRUNE_GATEWAY_URL", "https://localhost:" + std::to_string(front.port()));
    fixture.home.env().set("KESTRUNE_GATEWAY_CA_FILE", cert.string());
    const api::Router router = api::build_router(fixture.app);

    std::vector<double> millis;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        api::Response answer = fixture.get_teams(router);
        // The sample is taken before the status check, so that check is not part of it. Samples
        // are kept one by one because percentiles can't be worked out from the library's average.
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (answer.status() != 200) state.SkipWithError(answer.http.body.c_str());
    }
    state.counters["p50_ms"] = kestrune::bench::percentile(millis, 0.50);
    state.counters["p99_ms"] = kestrune::bench::percentile(millis, 0.99);
}
BENCHMARK(BM_ProxiedGetOverTls)->Unit(benchmark::kMillisecond);

void BM_ExpiredTokenTwentyAtOnce(benchmark::State& state) {
    OrgAdminFixture fixture;
    testing::FakeOAuthProvider provider;
    testing::StubGateway stub;
    fixture.home.env().set("KESTRUNE_GATEWAY_URL", stub.url());
    fixture.home.env().set("KESTRUNE_CLERK_FRONTEND_API", provider.base_url());
    fixture.home.env().set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", kOrgAdminClientId);
    auto conn = db::Connection::open(fixture.home.root() / "auth.db");
    // The provider's base URL given here is the same one passed to store_token in every round.
    if (!conn || !db::open_auth_db(*conn, provider.base_url())) std::abort();
    fixture.app->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    auto keystore = platform::Keystore::open_default();
    if (!keystore) std::abort();
    const std::string key =
        services::auth::keychain_key_get_or_create(*keystore, services::auth::kKeyService, services::auth::kTokenKeyEntry).value();
    const api::Router router = api::build_router(fixture.app);

    constexpr int kCalls = 20;
    // The slow renewal keeps the exchange open while the other calls are refused too, which is the
    // overlap this benchmark is about.
    const auto provider_delay = std::chrono::milliseconds(kestrune::bench::sized(50, 5));
    double exchanges = 0;
    double requests = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string refused = "expired-" + std::to_string(round);
        // The increment comes with the second name, so both names carry the same number: expired-0
        // with renewed-0, then expired-1 with renewed-1. No round can pass with a token left from
        // an earlier one.
        const std::string renewed = "renewed-" + std::to_string(round++);
        // This round's stored token is refused; the renewed one is accepted.
        stub.set_responder([refused](const testing::StubRequest& request) -> std::optional<testing::StubReply> {
            // The name is captured by value because the stub, and the responder in it, outlive
            // this round's string. Twenty refusals and twenty accepted retries make the 40
            // requests of a round.
            if (request.header("Authorization") == "Bearer " + refused) {
                return testing::StubReply{401, R"({"error":{"code":"UNAUTHORIZED","message":"Token expired."}})"};
            }
            return testing::StubReply{200, R"({"teams":[]})"};
        });
        {
            // The lock is held for this block only, so it is free again before any caller starts.
            auto guard = fixture.app->auth_db->lock();
            auto& db = ***guard;
            // The stored expiry lies an hour ahead (now + 3600 seconds), so by the clock the token
            // is still good and only the gateway's 401 shows that it is not.
            const std::string far = services::auth::iso8601_from_unix(services::auth::now_unix_secs() + 3600);
            // Both tokens are written again in every round, since the round before ended with a
            // renewed one. The refresh token is stored without an expiry.
            if (!services::auth::store_token(db, services::auth::kSessionToken, refused, far, key, provider.base_url()) ||
                !services::auth::store_token(db, services::auth::kRefreshToken, "refresh-bench", std::nullopt, key,
                                             provider.base_url())) {
                std::abort();
            }
        }
        // One answer is queued per round, for the single exchange expected. It carries this
        // round's renewed name and the same refresh token.
        provider.queue_token({200, testing::token_answer(renewed, "refresh-bench", 3600).body, "application/json",
                              provider_delay});
        // The provider and the stub outlive the rounds and keep counting, so each round takes the
        // difference from these starting values.
        const std::size_t exchanges_before = provider.token_requests().size();
        const std::size_t requests_before = stub.request_count();
        // Room for the 20 callers and this thread, 21 in all. The callers wait until this thread
        // arrives, after the clock is running again, so starting the threads is not timed.
        std::barrier start(kCalls + 1);
        std::vector<std::jthread> callers;
        std::atomic<int> failures{0};
        for (int i = 0; i < kCalls; ++i) {
            callers.emplace_back([&] {
                start.arrive_and_wait();
                if (fixture.get_teams(router).status() != 200) ++failures;
            });
        }
        state.ResumeTiming();
        start.arrive_and_wait();
        // Destroying the jthreads joins them, so the timed part ends with the slowest call. It
        // must also happen before the round ends, because failures is declared after callers and
        // would be destroyed while threads could still use it.
        callers.clear();
        state.PauseTiming();
        if (failures.load() != 0) state.SkipWithError("a call did not end with the gateway's 200");
        // Read after the join, when no call of this round can still add to the counts.
        exchanges += static_cast<double>(provider.token_requests().size() - exchanges_before);
        requests += static_cast<double>(stub.request_count() - requests_before);
        state.ResumeTiming();
    }
    state.counters["provider_ms"] = static_cast<double>(provider_delay.count());
    // The library divides the sum by the number of rounds: after 3 rounds, 3 exchanges show as 1
    // and 120 gateway requests as 40.
    state.counters["exchanges"] = benchmark::Counter(exchanges, benchmark::Counter::kAvgIterations);
    state.counters["gateway_requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}
// Wall time is what counts here, as this thread mostly waits while the callers do the work.
BENCHMARK(BM_ExpiredTokenTwentyAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
