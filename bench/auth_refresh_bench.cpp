// The bearer pre-flight of every gateway call, `access_token_for_gateway`, and the renewal behind it.
//
//   AccessTokenNotDue      one caller, then 32 threads calling at once, with a stored token far
//                          from its expiry: each call is the session check, the key read from the
//                          credential store (the file store here), one short hold of the auth
//                          database and one decryption, with no renewal lock and no network.
//                          Callers must not queue on one another: the time per call stays close
//                          to the single caller's.
//   WaitBehindRenewal      a caller that finds a renewal in flight (the provider answers after
//                          `provider_ms`): the time it waits until it holds the renewed token.
//                          `exchanges` per iteration must be 1: the waiter takes the holder's token.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/support/fake_oauth_provider.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_policy.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
namespace auth = services::auth;
using namespace std::chrono_literals;

struct AuthFixture {
    testing::TempFolder tmp{"auth-bench"};
    testing::FakeOAuthProvider provider;
    platform::Keystore keystore{tmp / "keystore"};
    std::shared_ptr<auth::AuthDb> auth_db;
    std::string key;

    AuthFixture() {
        auto conn = db::Connection::open(tmp / "auth.db");
        if (!conn || !db::open_auth_db(*conn, provider.base_url())) std::abort();
        auth_db = std::make_shared<auth::AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        key = auth::keychain_key_get_or_create(keystore, auth::kKeyService, auth::kTokenKeyEntry).value();
    }

    void seed(std::int64_t lifetime) {
        auto& conn = **auth_db->lock_ignoring_poison();
        const std::string access(900, 'a');  // about the size of a signed JWT
        (void)auth::store_token(conn, auth::kSessionToken, access, auth::iso8601_from_unix(auth::now_unix_secs() + lifetime),
                                key, provider.base_url());
        (void)auth::store_token(conn, auth::kRefreshToken, "refresh-bench", std::nullopt, key, provider.base_url());
    }
};

void BM_AccessTokenNotDue(benchmark::State& state) {
    static AuthFixture* fixture = [] {
        // Shared by the threads; it lives until the program exits, which removes its folder.
        static AuthFixture made;
        made.seed(3600);
        ::setenv("KESTRUNE_CLERK_FRONTEND_API", made.provider.base_url().c_str(), 1);
        ::setenv("KESTRUNE_CLERK_OAUTH_CLIENT_ID", "benchClient01234", 1);
        return &made;
    }();
    for (auto _ : state) {
        auto ok = auth::access_token_for_gateway(fixture->auth_db, fixture->keystore);
        if (!ok) state.SkipWithError(ok.error().to_string().c_str());
    }
    if (state.thread_index() == 0) {
        state.counters["exchanges"] = static_cast<double>(fixture->provider.token_requests().size());
    }
}
BENCHMARK(BM_AccessTokenNotDue)->Threads(1)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_WaitBehindRenewal(benchmark::State& state) {
    AuthFixture fixture;
    const auto provider_delay = std::chrono::milliseconds(kestrune::bench::sized(20, 1));
    std::uint64_t exchanges = 0;
    for (auto _ : state) {
        fixture.seed(60);
        auth::RefreshState refresh;
        const auth::RefreshInputs inputs{fixture.auth_db, fixture.provider.base_url(), "benchClient01234",
                                         fixture.provider.base_url(), fixture.key, &refresh};
        fixture.provider.queue_token({200, testing::token_answer("renewed", "refresh-bench", 3600).body,
                                      "application/json", provider_delay});
        const std::size_t before = fixture.provider.token_requests().size();
        auto holder = std::async(std::launch::async, [&] { return auth::ensure_fresh_access_token(inputs); });
        fixture.provider.wait_for(testing::kFakeTokenPath, before + 1, 10s);

        const auto started = std::chrono::steady_clock::now();
        auto waited = auth::ensure_fresh_access_token(inputs);
        const auto took = std::chrono::steady_clock::now() - started;
        if (!waited || *waited != "renewed" || !holder.get()) state.SkipWithError("the waiter did not get the renewed token");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        exchanges += fixture.provider.token_requests().size() - before;
    }
    state.counters["provider_ms"] = static_cast<double>(provider_delay.count());
    state.counters["exchanges"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaitBehindRenewal)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
