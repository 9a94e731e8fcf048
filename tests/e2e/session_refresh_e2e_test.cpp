// Session renewal and sign-out of the running `kestrune --headless` against the fake sign-in
// provider (and the stub gateway) on 127.0.0.1: one renewal for ten callers, a refused renewal
// ends the session, sign-out does not wait for a slow provider and keeps its late answer out, a
// gateway call renews an expired bearer on its own, and auth.db follows the configured provider.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "platform/keystore.hpp"
#include "services/auth/token_store.hpp"
#include "support/eventually.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/held_port.hpp"
#include "support/query_rows.hpp"
#include "support/page_events.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;
namespace fs = std::filesystem;

// Stops the provider and holds its port unanswered, so that no other test's listener, handed the
// freed port on a loaded machine, answers the program's renewal in its place. None once the port
// could not be had within the bound.
std::unique_ptr<HeldPort> stop_and_hold(FakeOAuthProvider& provider) {
    // The stop comes first because the port can be bound only once the provider has let go of it.
    // `port()` is still asked afterwards, for the number the program is configured with.
    provider.stop();
    std::unique_ptr<HeldPort> held;
    eventually([&] {
        // Each try builds a new `HeldPort`, replacing one that failed to get the port. Bound but
        // not listened on, a TCP port refuses connections, so a renewal fails quickly instead of
        // reaching somebody's listener.
        held = std::make_unique<HeldPort>(provider.port(), HeldPort::Listen::No);
        return held->held();
    });
    // Null tells the caller that the port was not had, which the tests assert on. They keep the
    // returned pointer in a local until they end, so the port stays taken while the program runs.
    return held && held->held() ? std::move(held) : nullptr;
}

constexpr const char* kClientId = "clientE2e0123456";

// Each test writes `auth.db` with `seed_session` while no program runs, launches one with `start`,
// and then judges it from three sides: its answers, the rows it left in `auth.db`, and the
// requests the fake provider received.
class SessionRefreshE2eTest : public ::testing::Test {
protected:
    fs::path auth_db_path() const { return home_.user_dir() / "auth.db"; }

    // A signed-in session as a finished sign-in leaves it, written before the program starts.
    void seed_session(const std::string& access, std::int64_t expires_in, const std::string& refresh) {
        // The program has not run yet, so nothing has made its folder, and SQLite creates a
        // missing file but not a missing directory.
        fs::create_directories(home_.user_dir());
        auto conn = db::Connection::open(auth_db_path());
        ASSERT_TRUE(conn) << conn.error();
        // The provider's base is recorded with the session. A later start under another valid base
        // clears the session, so this has to be the one `start` configures by default.
        ASSERT_TRUE(db::open_auth_db(*conn, provider_.base_url()));
        auto auth_db = std::make_shared<services::auth::AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        // This has to be the key store the program itself reads under this home. Sealed with a key
        // kept elsewhere, the seeded tokens could not be opened by the run under test.
        const platform::Keystore keystore(home_.home() / ".local" / "share" / std::string(platform::kKeystoreFolderName));
        auto stored = services::auth::store_oauth_tokens(auth_db, keystore, {access, expires_in, refresh},
                                                         services::auth::SESSION_EPOCH.load(), provider_.base_url());
        // The inner value is true when the tokens were discarded, so a successful store is a
        // result that holds false.
        ASSERT_TRUE(stored && !*stored) << (stored ? "discarded" : stored.error().to_string());
    }

    void start(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {{"KESTRUNE_CLERK_FRONTEND_API", provider_.base_url()},
                                                  {"KESTRUNE_CLERK_OAUTH_CLIENT_ID", kClientId}};
        // Values in `extra` win over the defaults, where a plain insert would keep the default.
        // For example, `start` with an empty client ID blanks just that variable and leaves the
        // provider's base in place.
        for (auto& [name, value] : extra) env.insert_or_assign(name, value);
        // The assignment builds the new program before it destroys the old one. A test that starts
        // a second run therefore resets `app_` first, or two programs would share one home for a
        // moment.
        app_ = std::make_unique<RunningProgram>(home_, ProgramOptions::with_env(std::move(env)));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    }

    // Opens a connection of its own for each query, so it sees what the running program has
    // committed. Columns of a row come back joined by `|`. A failed open is recorded as a test
    // failure and gives an empty list.
    std::vector<std::string> auth_rows(const std::string& sql) {
        auto conn = db::Connection::open(auth_db_path());
        EXPECT_TRUE(conn) << conn.error();
        return conn ? query_rows(*conn, sql) : std::vector<std::string>{};
    }

    // Counts renewals alone, leaving out token requests with another grant type. The count covers
    // the provider's whole life, so a test compares it with the total so far.
    std::size_t refresh_posts() {
        std::size_t n = 0;
        for (const auto& r : provider_.token_requests()) n += r.form("grant_type") == "refresh_token" ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order: the program ends first, while its home folder and
    // its provider still exist.
    FakeOAuthProvider provider_;
    ProgramHome home_;
    std::unique_ptr<RunningProgram> app_;
};

TEST_F(SessionRefreshE2eTest, TenParallelRefreshesMakeOneRenewalAndAllGetItsToken) {
    seed_session("old-access", 60, "refresh-1");
    start();
    // The answer is held back for 500 ms so that the ten calls overlap one renewal. With an
    // instant answer, a late caller could arrive after it had finished and rightly start another.
    provider_.queue_token({200, token_answer("new-access", "refresh-2", 3600).body, "application/json", 500ms});

    std::vector<std::future<std::optional<ClientResponse>>> calls;
    for (int i = 0; i < 10; ++i) {
        // `std::launch::async` puts each call on its own thread. Left to the default policy, the
        // calls could be deferred and run one after another inside `get()`.
        calls.push_back(std::async(std::launch::async, [&] { return app_->ipc("refresh_session_token"); }));
    }
    for (auto& call : calls) {
        auto answer = call.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_EQ(answer->body, R"("new-access")");
    }
    EXPECT_EQ(refresh_posts(), 1u);
    EXPECT_EQ(provider_.token_requests()[0].body,
              std::string("grant_type=refresh_token&refresh_token=refresh-1&client_id=") + kClientId);
    // Stored sealed: ciphertext of the token's length plus the tag, beside a 12-byte nonce.
    EXPECT_EQ(auth_rows("SELECT token_type, length(encrypted_token), length(nonce) FROM auth_token ORDER BY token_type"),
              (std::vector<std::string>{"refresh|25|12", "session|26|12"}));
    struct stat st {};
    ASSERT_EQ(::stat(auth_db_path().c_str(), &st), 0);
    // `st_mode` also carries the file type, so the mask keeps just the permission bits: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionRefreshE2eTest, TheSessionCommandsCheckInOrderAndARefusedRenewalEndsTheSession) {
    // Without a session.
    start();
    auto none = app_->ipc("refresh_session_token");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 400);
    EXPECT_EQ(none->body, "auth error: No session token stored");
    app_.reset();

    // Seeded after the first program has ended, and once for all the runs below.
    seed_session("old-access", 30, "refresh-1");
    struct Case {
        std::map<std::string, std::string> env;
        const char* text;
    };
    // Each case spoils one setting and leaves the other at its working value. The texts are
    // compared whole, and only the last carries the `auth error: ` prefix.
    const Case cases[] = {
        {{{"KESTRUNE_CLERK_FRONTEND_API", "https://placeholder.example"}}, "Clerk frontend API is not configured"},
        {{{"KESTRUNE_CLERK_FRONTEND_API", "http://clerk.example.com"}}, "Clerk frontend API is not configured"},
        {{{"KESTRUNE_CLERK_OAUTH_CLIENT_ID", ""}}, "auth error: OAuth client ID is not configured"},
    };
    for (const auto& c : cases) {
        start(c.env);
        auto refused = app_->ipc("refresh_session_token");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(refused->body, c.text);
        app_.reset();
    }
    // Every refusal so far was decided before the provider was contacted.
    EXPECT_EQ(refresh_posts(), 0u);

    // The seeded session must have outlived the three refused configurations. Had one of them
    // cleared it, the answer below would be "No session token stored" instead of "SessionExpired".
    start();
    // The page hears the session end as it does when a gateway call's renewal is refused.
    auto events = open_page_events(*app_);
    ASSERT_TRUE(events);
    // `invalid_grant` is the OAuth answer for a refresh token that is no longer good. It is final,
    // so the session ends, unlike a provider that cannot be reached, which leaves the session
    // stored.
    provider_.queue_token({400, R"({"error":"invalid_grant"})", "application/json", {}});
    auto ended = app_->ipc("refresh_session_token");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 400);
    EXPECT_EQ(ended->body, "auth error: SessionExpired");
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"0"});
    const std::string seen = read_event_then_quiet(*events, "auth-session-expired", std::chrono::milliseconds(200), 10s);
    // Comparing the whole list also fixes the number of events: a second one would add an entry.
    EXPECT_EQ(event_payloads(seen, "auth-session-expired"), std::vector<std::string>{"null"}) << seen;
}

TEST_F(SessionRefreshE2eTest, AnUnreachableProviderKeepsTheSession) {
    seed_session("old-access", 30, "refresh-1");
    // Same base, nobody answers.
    const auto unreachable = stop_and_hold(provider_);
    ASSERT_TRUE(unreachable);
    // The configured base is still the seeded one, so the start does not clear the session as
    // another instance's.
    start();
    auto kept = app_->ipc("refresh_session_token");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200) << kept->body;
    EXPECT_EQ(kept->body, R"("old-access")") << "the token, still valid, is handed back";
    // One session is two rows, the bearer and its refresh token.
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"2"});
}

TEST_F(SessionRefreshE2eTest, SignOutDuringASlowRenewalReturnsSoonAndStoresNothingLate) {
    seed_session("old-access", 30, "refresh-1");
    start();
    provider_.queue_token({200, token_answer("late-access", "rotated-refresh", 3600).body, "application/json", 10s});

    auto renewal = std::async(std::launch::async, [&] { return app_->ipc("refresh_session_token"); });
    // Sign-out must meet a renewal already in flight. Without this wait it could run first, and
    // the renewal would simply find no session.
    ASSERT_TRUE(provider_.wait_for(kFakeTokenPath, 1, 10s));
    const auto started = std::chrono::steady_clock::now();
    auto cleared = app_->ipc("clear_session_token");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200) << cleared->body;
    EXPECT_EQ(cleared->body, "null");
    // The provider holds its answer for 10 s. A sign-out that waited for it would break the upper
    // bound, and one that ignored the renewal would break the lower; it waits for a limited time
    // and then goes ahead.
    EXPECT_LT(took, 8s);
    EXPECT_GE(took, 4s) << "it waited for the renewal in flight";
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"0"});

    // Lets the held answer go now, after the session is cleared, which is the late arrival this
    // test is about.
    provider_.release_waits();
    auto late = renewal.get();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 400);
    EXPECT_EQ(late->body, "auth error: SessionExpired");
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"0"}) << "the late answer is not stored";
    // Polls for up to 10 s, since a revocation may reach the provider after the command has
    // answered.
    auto revoked = [&](const char* token) {
        return eventually([&] {
            for (const auto& r : provider_.revoke_requests()) {
                if (r.form("token") == token && r.form("client_id") == kClientId) return true;
            }
            return false;
        }, 10s);
    };
    EXPECT_TRUE(revoked("refresh-1")) << "the sign-out revokes the stored refresh token";
    EXPECT_TRUE(revoked("rotated-refresh")) << "the discarded refresh token is revoked";
    auto again = app_->ipc("clear_session_token");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << "a second sign-out finds nothing and succeeds";
}

TEST_F(SessionRefreshE2eTest, AnotherProviderBaseClearsTheStoredSessionAtStart) {
    seed_session("old-access", 3600, "refresh-1");
    FakeOAuthProvider other;
    start({{"KESTRUNE_CLERK_FRONTEND_API", other.base_url()}});
    EXPECT_NE(app_->stderr_text().find("stored session belongs to another Clerk instance; cleared"), std::string::npos)
        << app_->stderr_text();
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"0"});
}

TEST_F(SessionRefreshE2eTest, AVersionOneAuthDbIsBackedUpThenMigrated) {
    fs::create_directories(home_.user_dir());
    {
        auto conn = db::Connection::open(auth_db_path());
        ASSERT_TRUE(conn);
        // The version 1 table has no `issuer` column, which the migration adds. The row's bytes
        // are no real sealed token: the row only has to survive.
        ASSERT_TRUE(conn->execute_batch(
            "CREATE TABLE auth_token (id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(8)))), token_type TEXT NOT NULL "
            "CHECK (token_type IN ('access', 'refresh', 'session')), encrypted_token BLOB NOT NULL, nonce BLOB NOT NULL, "
            "expires_at TEXT, created_at TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
            "INSERT INTO auth_token (token_type, encrypted_token, nonce) VALUES ('session', x'00', x'00');"
            "PRAGMA user_version = 1;"));
    }
    start();
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(home_.user_dir())) {
        if (entry.path().filename().string().starts_with("auth.backup-v1-")) backups.push_back(entry.path());
    }
    ASSERT_EQ(backups.size(), 1u);
    auto backup = db::Connection::open(backups[0]);
    ASSERT_TRUE(backup);
    // The copy still says version 1, so it was taken before the migration changed the file.
    EXPECT_EQ(query_rows(*backup, "PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(auth_rows("PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(auth_rows("SELECT issuer FROM auth_token"), std::vector<std::string>{provider_.base_url()})
        << "the kept row gets the configured issuer";
}

// A receipt judged while its access token has expired: the gateway refuses the bearer, the program
// renews it at the provider and the judgement goes through, without the developer doing anything.
TEST_F(SessionRefreshE2eTest, AGatewayCallRenewsARefusedBearerAndAnEndedSessionIsSignalledOnce) {
    StubGateway gateway;
    // By its stored expiry the token has an hour left, so the program sends it without renewing
    // and learns from the gateway's 401 that it is refused.
    seed_session("expired-access", 3600, "refresh-1");
    start({{"KESTRUNE_GATEWAY_URL", gateway.url()}});
    const std::string expired = R"({"error":{"code":"UNAUTHORIZED","message":"Token expired."}})";
    // Replies are used in the order pushed: the 401 meets the old bearer, the 200 the retry with
    // the renewed one.
    gateway.push(StubReply{401, expired});
    gateway.push(StubReply{200, R"({"verdict":"on_plan"})"});
    provider_.queue_token(token_answer("fresh-access", "refresh-2", 3600));

    auto post = [&] {
        return app_->request("POST", "/api/v1/internal/receipts/zerk-eval",
                             {{"X-Kestrune-Local-Token", app_->api_token()}, {"Content-Type", "application/json"}}, "{}");
    };
    auto answered = post();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    auto sent = gateway.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer expired-access");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer fresh-access");
    EXPECT_EQ(refresh_posts(), 1u);

    // Now the provider refuses the refresh token: the session ends, the page hears it once.
    auto events = app_->request_events(3);
    // The stream has to be open before the refusal is provoked, or the event could pass unheard.
    ASSERT_EQ(events->read_status_head(), 200);
    provider_.queue_token({400, R"({"error":"invalid_grant"})", "application/json", {}});
    // One reply is enough here: with the renewal refused, there is no new bearer to retry with.
    gateway.push(StubReply{401, expired});
    auto ended = post();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 401) << ended->body;
    EXPECT_NE(ended->body.find("SessionExpired"), std::string::npos) << ended->body;
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"0"});

    const std::string seen = read_event_then_quiet(*events, "auth-session-expired", std::chrono::seconds(1));
    EXPECT_NE(seen.find("event: auth-session-expired\ndata: null\n"), std::string::npos) << seen;
    // Searches again from one past the first hit. If the name were absent, `npos + 1` would wrap
    // to 0 and this would pass too, so the check above is what proves the event came.
    EXPECT_EQ(seen.find("auth-session-expired", seen.find("auth-session-expired") + 1), std::string::npos)
        << "one signal: " << seen;
}

// The pre-flight of a gateway route: an expired token whose renewal cannot reach the provider keeps
// the session and answers 503 before anything goes to the gateway.
TEST_F(SessionRefreshE2eTest, AGatewayRouteAnswers503WhileTheProviderCannotBeReached) {
    StubGateway gateway;
    // Minus 10 seconds stores a token that has already expired, so the program must renew it
    // before it calls the gateway.
    seed_session("expired-access", -10, "refresh-1");
    const auto unreachable = stop_and_hold(provider_);
    ASSERT_TRUE(unreachable);
    start({{"KESTRUNE_GATEWAY_URL", gateway.url()}});
    auto answer = app_->request("POST", "/api/v1/internal/receipts/zerk-eval",
                                {{"X-Kestrune-Local-Token", app_->api_token()}, {"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503) << answer->body;
    EXPECT_NE(answer->body.find("RefreshUnavailable"), std::string::npos) << answer->body;
    EXPECT_EQ(gateway.request_count(), 0u);
    // Both rows remain, so a later call can renew once the provider answers again.
    EXPECT_EQ(auth_rows("SELECT count(*) FROM auth_token"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace kestrune::e2e
