// Renewal of the session token against a real auth.db and the fake provider on loopback: the due
// rule, single flight, the cooldown, what each kind of answer does to the stored tokens, the forced
// refresh after a gateway refusal, and sign-out racing a renewal.
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "logging/log.hpp"
#include "services/auth/refresh_policy.hpp"
#include "services/auth/sign_out.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::services::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeOAuthProvider;
using testing::token_answer;

// Runs token renewal end to end: a test seeds encrypted tokens with a chosen lifetime, queues the
// provider's next answer, calls one of the refresh functions, then looks at the returned token,
// the rows left and the number of exchanges. Time is a number the test sets, shared with the code
// through the refresh state, which also carries the cooldown and the lock that sign-out waits on.
// Sign-out and renewal meet in the process-wide session epoch: an answer that arrives after a
// sign-out is thrown away.
constexpr std::uint64_t kNow = 1'800'000'000;
// Tokens are stored and loaded under this same key, so a test can read back what the renewal
// wrote.
const std::string kKey(32, 'k');

// Fixture with its own database, provider and refresh state. The database handle is declared after
// the folder, so the fixture lets go of it before the folder object is destroyed.
class SessionRefreshTest : public ::testing::Test {
protected:
    // The database is opened for the provider's own address as issuer, so seeded tokens are not
    // wiped as foreign. EXPECT is used because gtest's ASSERT returns from the function, which a
    // constructor does not allow.
    SessionRefreshTest() {
        auto conn = db::Connection::open(folder_.path() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        EXPECT_TRUE(db::open_auth_db(*conn, provider_.base_url()));
        auth_db_ = std::make_shared<AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        state_.now = [this] { return now_.load(); };
    }

    // The state goes in by pointer, so a cooldown left by one call is seen by the next call of the
    // same test.
    RefreshInputs inputs() { return {auth_db_, provider_.base_url(), "client1", provider_.base_url(), kKey, &state_}; }
    db::Connection& conn() { return **auth_db_->lock_ignoring_poison(); }

    // A session expiring `lifetime` seconds from now, with a refresh token unless told otherwise.
    void seed(std::string access, std::int64_t lifetime, std::optional<std::string> refresh = "refresh-1") {
        // The lifetime is relative to the test clock: 120 is the renewal margin itself, and -10
        // gives a token that ran out ten seconds ago.
        ASSERT_TRUE(store_token(conn(), kSessionToken, access, iso8601_from_unix(now_ + lifetime), kKey, provider_.base_url()));
        if (refresh) {
            ASSERT_TRUE(store_token(conn(), kRefreshToken, *refresh, std::nullopt, kKey, provider_.base_url()));
        }
    }
    // No row reads as none. A failed load also returns none, but marks the test as failed first,
    // so the two cannot be confused.
    std::optional<std::string> stored(std::string_view type) {
        auto token = load_token(conn(), type, kKey);
        EXPECT_TRUE(token) << token.error();
        return token && *token ? std::optional<std::string>((*token)->token) : std::nullopt;
    }
    std::int64_t rows() { return std::get<std::int64_t>(conn().query_value("SELECT COUNT(*) FROM auth_token")->value()); }
    std::size_t exchanges() { return provider_.token_requests().size(); }

    testing::TempFolder folder_;
    FakeOAuthProvider provider_;
    std::shared_ptr<AuthDb> auth_db_;
    RefreshState state_;
    // Atomic because renewals on other threads read it through the state's clock.
    std::atomic<std::uint64_t> now_{kNow};
};

// An authentication error is compared by its payload alone; other kinds fall back to the full
// text, so a mismatch shows what really came back.
std::string auth_text(const AppError& error) { return error.kind() == AppError::Kind::Auth ? error.payload_text() : error.to_string(); }

TEST_F(SessionRefreshTest, ATokenIsRenewedOnlyOnceItIsWithinTwoMinutesOfItsExpiry) {
    struct Case {
        const char* name;
        std::int64_t lifetime;
        bool renewed;
    };
    // A token is kept while more than 120 seconds remain: 121 leaves it alone, 120 renews it.
    const Case cases[] = {
        {"well before", 3600, false},
        {"one second past the margin", 121, false},
        {"exactly at the margin (strict comparison)", 120, true},
        {"inside the margin", 60, true},
        {"already expired", -10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshState fresh;  // no cooldown left by the case before
        fresh.now = [this] { return now_.load(); };
        seed("old", c.lifetime);
        // An answer is queued just for the cases that should use it up, so none is left over for
        // the next case.
        if (c.renewed) provider_.queue_token(token_answer("new", "refresh-2", 3600));
        // The provider's request list grows across the loop, hence the difference instead of a
        // total.
        const std::size_t before = exchanges();
        auto these = inputs();
        // Replaces the fixture's shared state; with that one, the renewal at 120 would start a
        // cooldown and hold back the two cases after it.
        these.state = &fresh;
        auto token = ensure_fresh_access_token(these);
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, c.renewed ? "new" : "old");
        EXPECT_EQ(exchanges() - before, c.renewed ? 1u : 0u);
    }
}

TEST_F(SessionRefreshTest, ARenewalStoresTheNewTokensWithTheirExpiryAndIssuer) {
    seed("old", 30);
    provider_.queue_token(token_answer("new", "refresh-2", 3600));
    ASSERT_EQ(ensure_fresh_access_token(inputs()).value(), "new");
    EXPECT_EQ(stored(kSessionToken), "new");
    EXPECT_EQ(stored(kRefreshToken), "refresh-2");
    auto session = load_token(conn(), kSessionToken, kKey).value();
    EXPECT_EQ(session->expires_at, iso8601_from_unix(kNow + 3600));
    EXPECT_EQ(session->issuer, provider_.base_url());
    // The body is compared whole, which fixes the order of the fields and shows that the old
    // refresh token was sent, not the one just received.
    const auto sent = provider_.token_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=client1");
}

TEST_F(SessionRefreshTest, AnswersWithoutRefreshTokenOrLifetimeKeepWhatTheyLack) {
    struct Case {
        testing::FakeOAuthReply reply;
        std::optional<std::string> expiry;
    };
    // Without a lifetime the token has no expiry. A negative one is raised to zero, so -50 expires
    // at the current second, and the largest integer is capped at the end of year 9999 instead of
    // overflowing.
    const Case cases[] = {
        {token_answer("new", std::nullopt, 3600), iso8601_from_unix(kNow + 3600)},
        {token_answer("new", std::nullopt, std::nullopt), std::nullopt},
        {token_answer("new", std::nullopt, -50), iso8601_from_unix(kNow)},
        {token_answer("new", std::nullopt, std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59.000Z"},
    };
    for (const auto& c : cases) {
        seed("old", 30);
        provider_.queue_token(c.reply);
        // Calling the exchange directly skips the cooldown: the clock does not move between cases,
        // yet the provider's answer is used in each.
        auto answer = exchange_refresh_token(inputs());
        // Two layers are checked: the call succeeded, and it holds an answer instead of the empty
        // result of a transient failure.
        ASSERT_TRUE(answer && *answer) << c.reply.body;
        EXPECT_EQ(load_token(conn(), kSessionToken, kKey).value()->expires_at, c.expiry) << c.reply.body;
        EXPECT_EQ(stored(kRefreshToken), "refresh-1") << "the old refresh token is used again";
    }
}

TEST_F(SessionRefreshTest, ARefusalEndsTheSessionAndATransientFailureKeepsIt) {
    struct Case {
        int status;
        bool ends_session;
    };
    // Among these client errors 408 and 429 are the exceptions that keep the session, since both
    // ask for another try. The redirect 307 is treated as transient too.
    const Case cases[] = {{400, true}, {401, true}, {403, true}, {404, true},
                          {408, false}, {429, false}, {500, false}, {503, false}, {307, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Seeded again for each case, because a refusal deletes the rows that the next case needs.
        seed("old", 30);
        // The body is the same for every status, so the status code alone must decide the outcome.
        provider_.queue_token({c.status, R"({"error":"invalid_grant"})", "application/json", {}});
        auto answer = exchange_refresh_token(inputs());
        if (c.ends_session) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(auth_text(answer.error()), "SessionExpired");
            EXPECT_EQ(rows(), 0);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            // A transient failure is a success with no value, so the caller can tell "try later"
            // from "signed out".
            EXPECT_EQ(*answer, std::nullopt);
            EXPECT_EQ(stored(kSessionToken), "old");
            EXPECT_EQ(stored(kRefreshToken), "refresh-1");
            // The failure is noted in the shared state, which is what later holds back a repeated
            // exchange.
            EXPECT_TRUE(refresh_failed_recently(state_));
        }
    }
    // A success body that is no token answer is transient as well.
    seed("old", 30);
    provider_.queue_token({200, R"({"nope":1})", "application/json", {}});
    EXPECT_EQ(exchange_refresh_token(inputs()).value(), std::nullopt);
    EXPECT_EQ(stored(kSessionToken), "old");
}

TEST_F(SessionRefreshTest, ASessionWithoutRefreshTokenEndsWithoutAskingTheProvider) {
    // Thirty seconds left makes the token due, but there is nothing to renew it with.
    seed("old", 30, std::nullopt);
    auto answer = ensure_fresh_access_token(inputs());
    ASSERT_FALSE(answer);
    EXPECT_EQ(auth_text(answer.error()), "SessionExpired");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(exchanges(), 0u);
    // The first call removed the session, so the second finds no token at all and reports that
    // instead of an expiry.
    auto next = ensure_fresh_access_token(inputs());
    ASSERT_FALSE(next);
    EXPECT_EQ(auth_text(next.error()), "No session token stored");
}

TEST_F(SessionRefreshTest, TenConcurrentCallersShareOneExchange) {
    seed("old", 60);
    // The reply is held for 300 ms so that the other callers arrive while the first exchange is
    // still open.
    provider_.queue_token({200, token_answer("new", "refresh-2", 3600).body, "application/json", 300ms});
    std::vector<std::future<Result<std::string>>> calls;
    // The async policy forces real threads; a deferred call would run at its get(), one after the
    // other, and test no overlap.
    for (int i = 0; i < 10; ++i) calls.push_back(std::async(std::launch::async, [&] { return ensure_fresh_access_token(inputs()); }));
    for (auto& call : calls) {
        auto token = call.get();
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, "new");
    }
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SessionRefreshTest, TheCooldownHoldsBackASecondExchangeForThirtySeconds) {
    // Ten seconds is due for renewal yet still usable, so a failed exchange can fall back on this
    // token.
    seed("old", 10);
    provider_.queue_token({503, "", "", {}});
    EXPECT_EQ(ensure_fresh_access_token(inputs()).value(), "old") << "a transient failure hands back the valid token";
    {
        logging::Capture logs;
        EXPECT_EQ(ensure_fresh_access_token(inputs()).value(), "old");
        EXPECT_EQ(logs.find("refresh cooldown active; current token still valid").size(), 1u);
    }
    // The token ran out at 10 s and the cooldown lasts until 30 s, so here there is neither a
    // usable token nor a new attempt, and the caller gets an error.
    now_ = kNow + 20;  // expired, 20 s after the attempt
    auto unavailable = ensure_fresh_access_token(inputs());
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(auth_text(unavailable.error()), "RefreshUnavailable");
    EXPECT_EQ(exchanges(), 1u);

    // Exactly 30 s after the attempt is already outside the cooldown.
    now_ = kNow + 30;
    provider_.queue_token(token_answer("new", "refresh-2", 3600));
    EXPECT_EQ(ensure_fresh_access_token(inputs()).value(), "new") << "30 s after the attempt a new exchange starts";
    EXPECT_EQ(exchanges(), 2u);
}

TEST_F(SessionRefreshTest, TheCooldownAlsoFollowsASuccessfulExchange) {
    seed("old", 30);
    // A lifetime of 60 s is inside the two-minute margin from the start; without the cooldown each
    // call would trigger another exchange.
    provider_.queue_token(token_answer("short", "refresh-2", 60));
    EXPECT_EQ(ensure_fresh_access_token(inputs()).value(), "short");
    // The renewed token is itself due, but within 30 s nobody asks again.
    EXPECT_EQ(ensure_fresh_access_token(inputs()).value(), "short");
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SessionRefreshTest, AForcedRefreshRenewsTheRefusedTokenOnce) {
    // With an hour left the token is not due by the clock, so the exchange below comes from the
    // gateway's refusal alone.
    seed("refused", 3600);
    provider_.queue_token(token_answer("new", "refresh-2", 3600));
    EXPECT_EQ(force_refresh_after_rejection(inputs(), "refused").value(), "new");
    EXPECT_EQ(exchanges(), 1u);

    // Another caller refused with the same old token finds it replaced: the policy answers, no exchange.
    EXPECT_EQ(force_refresh_after_rejection(inputs(), "refused").value(), "new");
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SessionRefreshTest, AForcedRefreshAfterATransientFailureDoesNotAskAgain) {
    seed("refused", 3600);
    provider_.queue_token({503, "", "", {}});
    // The stored token has an hour left, but handing it back would repeat the refusal, so the
    // failure is reported instead.
    auto first = force_refresh_after_rejection(inputs(), "refused");
    ASSERT_FALSE(first);
    EXPECT_EQ(auth_text(first.error()), "RefreshUnavailable");
    logging::Capture logs;
    auto second = force_refresh_after_rejection(inputs(), "refused");
    ASSERT_FALSE(second);
    EXPECT_EQ(auth_text(second.error()), "RefreshUnavailable");
    EXPECT_EQ(logs.find("a refresh just failed; not repeating the exchange").size(), 1u);
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(SessionRefreshTest, ASignOutDuringTheRequestDiscardsTheAnswerAndRevokesItsRefreshToken) {
    seed("old", 30);
    // The reply is held far longer than the sign-out is willing to wait, and is let go by hand
    // further down.
    provider_.queue_token({200, token_answer("late", "rotated", 3600).body, "application/json", 10s});
    auto renewal = std::async(std::launch::async, [&] {
        // The exchange runs with the refresh lock held by its caller; this is the lock that the
        // sign-out tries to take.
        auto guard = state_.lock.lock();
        return exchange_refresh_token(inputs());
    });
    // Waiting for the request to reach the provider guarantees that the sign-out falls in the
    // middle of the exchange.
    ASSERT_TRUE(provider_.wait_for(testing::kFakeTokenPath, 1, 5s));

    const auto started = std::chrono::steady_clock::now();
    logging::Capture logs;
    // The 300 ms limit runs out while the renewal still holds the lock, and the rows are deleted
    // regardless.
    auto signed_out = sign_out(auth_db_, std::nullopt, std::nullopt, 300ms, state_);
    ASSERT_TRUE(signed_out) << signed_out.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the wait for the renewal is bounded";
    EXPECT_EQ(logs.find("sign-out timed out waiting for an in-flight token refresh; wiping under the session epoch").size(), 1u);
    EXPECT_EQ(rows(), 0);

    provider_.release_waits();
    auto answer = renewal.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(auth_text(answer.error()), "SessionExpired");
    EXPECT_EQ(rows(), 0) << "the late answer is not stored";
    // The revocation may reach the provider after the renewal has returned, so it is waited for.
    // It must name the token from the late answer, not the stored one it replaced.
    ASSERT_TRUE(provider_.wait_for(testing::kFakeRevokePath, 1, 5s));
    EXPECT_EQ(provider_.revoke_requests()[0].form("token"), "rotated");
}

TEST_F(SessionRefreshTest, SignOutRaisesTheEpochAndHandsBackTheRefreshTokenWhenGivenTheKey) {
    seed("old", 3600);
    // The epoch is global to the process and raised by other tests too, so only its change is
    // compared.
    const std::uint64_t before = SESSION_EPOCH.load();
    auto with_key = sign_out(auth_db_, kKey, provider_.base_url(), 1s, state_);
    ASSERT_TRUE(with_key) << with_key.error();
    EXPECT_EQ(*with_key, "refresh-1");
    EXPECT_EQ(SESSION_EPOCH.load(), before + 1);
    EXPECT_EQ(rows(), 0);

    auto again = sign_out(auth_db_, std::nullopt, std::nullopt, 1s, state_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(SESSION_EPOCH.load(), before + 2) << "every sign-out raises it, tokens or not";
    // A missing database fails before the epoch is raised, as the unchanged count shows.
    EXPECT_FALSE(sign_out(nullptr, std::nullopt, std::nullopt, 1s, state_));
    EXPECT_EQ(SESSION_EPOCH.load(), before + 2);
}

TEST_F(SessionRefreshTest, TokensOfAnotherProviderAreClearedBeforeTheRead) {
    // The token has an hour left, so its issuer is the one reason it can be gone.
    ASSERT_TRUE(store_token(conn(), kSessionToken, "foreign", iso8601_from_unix(kNow + 3600), kKey,
                            std::string("https://other.example")));
    auto answer = ensure_fresh_access_token(inputs());
    ASSERT_FALSE(answer);
    EXPECT_EQ(auth_text(answer.error()), "No session token stored");
    EXPECT_EQ(rows(), 0);
}

TEST(RefreshLockTest, ABoundedWaitGivesUpAndLetsTheNextWaiterIn) {
    RefreshLock lock;
    auto held = lock.lock();
    // The wait ends with an empty result after 50 ms. A waiter that gave up must leave no trace
    // that could block the next one.
    EXPECT_FALSE(lock.lock_for(50ms));
    std::promise<pid_t> waiter;
    auto later = std::async(std::launch::async, [&] {
        // Hands over the kernel's id for this thread, so the test can see it asleep before
        // releasing the lock.
        waiter.set_value(testing::kernel_thread_id());
        return static_cast<bool>(lock.lock_for(5s));
    });
    ASSERT_TRUE(testing::eventually_waits(waiter.get_future().get()));  // the next waiter sleeps on it
    { auto released = std::move(held); }
    // The waiter's guard was a temporary, already released when its result arrives, so the last
    // check succeeds without waiting.
    EXPECT_TRUE(later.get());
    EXPECT_TRUE(lock.lock_for(0ms)) << "released again";
}

}  // namespace
}  // namespace kestrune::services::auth
