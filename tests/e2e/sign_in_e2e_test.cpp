// Browser sign-in against the running program: the page's command over the bridge, a stand-in
// provider on loopback, and the browser played by the test from the address the program handed
// to its opener.
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/held_port.hpp"
#include "support/keyring_bus.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"
#include "util/base64url.hpp"

namespace kestrune::e2e::sign_in_cases {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

constexpr const char* kSignInClient = "E2eClient1234567";
constexpr std::string_view kAccessToken = "access-e2e-token";    // 16 bytes
constexpr std::string_view kRefreshToken = "refresh-e2e-token";  // 17 bytes

class SignInE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(launcher_) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << opened_.string() << ".part\" && mv \""
                                 << opened_.string() << ".part\" \"" << opened_.string() << "\"\n";
        fs::permissions(launcher_, fs::perms::owner_all);
        ASSERT_NO_FATAL_FAILURE(start({}));
        events_ = app_->request_events(1);
        ASSERT_EQ(events_->read_status_head(), 200);
    }

    // The program (again) with the sign-in's settings and `more` of its own.
    void start(std::map<std::string, std::string> more) {
        app_.reset();
        more.insert({{"KESTRUNE_OPENER", launcher_.string()},
                     {"KESTRUNE_CLERK_FRONTEND_API", provider_.base_url()},
                     {"KESTRUNE_CLERK_OAUTH_CLIENT_ID", kSignInClient}});
        app_.emplace(home_, ProgramOptions::with_env(std::move(more)));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    }

    // The address the program opened, once its opener ran.
    std::string authorize_url() {
        EXPECT_TRUE(eventually([this] { return fs::exists(opened_); }, 10s)) << "the opener never ran";
        std::ifstream in(opened_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string member(const std::string& url, std::string_view name) {
        return form_value(url.substr(url.find('?') + 1), name).value_or("");
    }
    std::string id_token(const std::string& nonce, std::int64_t lifetime) const {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        nlohmann::json claims = {{"iss", provider_.base_url()}, {"aud", kSignInClient},
                                 {"exp", now.count() + lifetime}, {"nonce", nonce}};
        return "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(claims.dump()) + ".c2ln";
    }
    // The browser following the provider's redirect.
    static std::optional<ClientResponse> follow(const std::string& redirect_uri, const std::string& query) {
        const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(17)));
        BlockingHttpClient browser(port);
        if (!browser.connected()) return std::nullopt;
        return browser.request("GET /oauth/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nConnection: close\r\n\r\n");
    }
    // The payload of the first `event` on the page's stream, or "<none>".
    std::string next_event(const std::string& event) {
        const std::string marker = "event: " + event + "\ndata: ";
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto at = seen_.find(marker); at != std::string::npos) {
                const auto start = at + marker.size();
                return seen_.substr(start, seen_.find('\n', start) - start);
            }
            if (auto chunk = events_->read_chunk()) seen_ += *chunk;
        }
        return "<none>";
    }
    std::future<std::optional<ClientResponse>> sign_in() {
        return std::async(std::launch::async, [this] { return app_->ipc("clerk_oauth_login"); });
    }

    ProgramHome home_;
    FakeOAuthProvider provider_;
    fs::path launcher_ = home_.root() / "launcher.sh";
    fs::path opened_ = home_.root() / "opened-url";
    std::optional<RunningProgram> app_;
    std::unique_ptr<BlockingHttpClient> events_;
    std::string seen_;
};

TEST_F(SignInE2eTest, SignInStoresTheSessionSealedAndTellsThePage) {
    auto command = sign_in();
    const std::string url = authorize_url();
    ASSERT_TRUE(url.starts_with(provider_.base_url() + "/oauth/authorize?response_type=code&client_id=" + kSignInClient)) << url;
    const std::string redirect_uri = member(url, "redirect_uri");
    provider_.queue_token(token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), 600)));

    // A redirect that does not carry this sign-in's state is refused, and the sign-in waits on.
    auto forged = follow(redirect_uri, "code=forged&state=" + std::string(22, 'A'));
    ASSERT_TRUE(forged.has_value());
    EXPECT_EQ(forged->status, 400);
    EXPECT_EQ(forged->body.size(), 213u);
    EXPECT_NE(forged->body.find("<h2>Invalid sign-in link</h2>"), std::string::npos);
    EXPECT_EQ(command.wait_for(200ms), std::future_status::timeout);

    auto page = follow(redirect_uri, "code=the-code&state=" + member(url, "state"));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body,
              "<html><body style=\"font-family:sans-serif;text-align:center;padding-top:4rem\"><h2>Signed in</h2>"
              "<p>You can close this tab and return to Kestrune.</p></body></html>");

    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->body, "null");
    EXPECT_EQ(next_event("clerk-auth-success"), "null");
    ASSERT_EQ(provider_.token_requests().size(), 1u);
    EXPECT_EQ(provider_.token_requests()[0].form("code"), "the-code");

    // The forged redirect is logged with its event name alone; no secret of the sign-in reaches the log.
    ASSERT_TRUE(app_->stop().has_value());
    const auto ignored = home_.log_records_with_message("OAuth callback with missing or mismatched state ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0]["level"], "WARN");
    auto fields = ignored[0]["fields"];
    fields.erase("message");
    EXPECT_EQ(fields, (nlohmann::json{{"event", "auth.loopback.callback_ignored"}}));
    std::string log_text;
    for (const auto& record : home_.log_records()) log_text += record.dump() + "\n";
    const std::string secrets[] = {member(url, "state"), member(url, "nonce"), member(url, "code_challenge"),
                                   provider_.token_requests()[0].form("code_verifier").value_or("?"), "the-code",
                                   std::string(kAccessToken), std::string(kRefreshToken)};
    for (const auto& secret : secrets) EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;

    auto auth_db = db::Connection::open(home_.user_dir() / "auth.db");
    ASSERT_TRUE(auth_db.has_value());
    EXPECT_EQ(query_rows(*auth_db, "PRAGMA user_version"), std::vector<std::string>{"2"});
    // Sealed: ciphertext plus the 16-byte tag, a 12-byte nonce, and no plaintext in the row.
    EXPECT_EQ(query_rows(*auth_db,
                         "SELECT token_type, length(encrypted_token), length(nonce), "
                         "instr(encrypted_token, CAST('" + std::string(kAccessToken) + "' AS BLOB)), "
                         "instr(encrypted_token, CAST('" + std::string(kRefreshToken) + "' AS BLOB)) "
                         "FROM auth_token ORDER BY token_type"),
              (std::vector<std::string>{"refresh|33|12|0|0", "session|32|12|0|0"}));
}

TEST_F(SignInE2eTest, AnExpiredIdTokenEndsTheSignInOnTheNextFreePort) {
    // 53682 is taken: by this test, or already by another program (a client's ephemeral port
    // lingering in TIME_WAIT counts too).
    const HeldPort first(53682, HeldPort::Listen::Yes);
    // The next candidate this machine lets a server bind right now.
    std::uint16_t expected = 0;
    for (std::uint16_t port = 53683; port <= 53686 && expected == 0; ++port) {
        if (HeldPort(port, HeldPort::Listen::Yes).held()) expected = port;
    }
    ASSERT_NE(expected, 0) << "every candidate port is in use on this machine";
    auto command = sign_in();
    const std::string url = authorize_url();
    const std::string redirect_uri = member(url, "redirect_uri");
    EXPECT_EQ(redirect_uri, "http://127.0.0.1:" + std::to_string(expected) + "/oauth/callback");
    provider_.queue_token(token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), -5)));
    auto page = follow(redirect_uri, "code=the-code&state=" + member(url, "state"));
    ASSERT_TRUE(page.has_value());

    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "auth error: id_token expired");
    EXPECT_EQ(next_event("clerk-auth-error"), "\"auth error: id_token expired\"");
    auto auth_db = db::Connection::open(home_.user_dir() / "auth.db");
    ASSERT_TRUE(auth_db.has_value());
    EXPECT_EQ(query_rows(*auth_db, "SELECT COUNT(*) FROM auth_token"), std::vector<std::string>{"0"});
}

// The provider's token answer is read with the depth-limited reader: JSON nested 100,000 deep ends
// the sign-in with the reader's words, stores nothing, and the program answers on.
TEST_F(SignInE2eTest, ATokenAnswerNestedBeyondTheReadersLimitEndsTheSignIn) {
    auto command = sign_in();
    const std::string url = authorize_url();
    provider_.queue_token(FakeOAuthReply{200, std::string(100'000, '[') + std::string(100'000, ']')});
    auto page = follow(member(url, "redirect_uri"), "code=the-code&state=" + member(url, "state"));
    ASSERT_TRUE(page.has_value());

    auto answer = command.get();
    ASSERT_TRUE(answer.has_value()) << "the program did not answer";
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find("recursion limit exceeded"), std::string::npos) << answer->body;
    auto health = app_->get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    auto auth_db = db::Connection::open(home_.user_dir() / "auth.db");
    ASSERT_TRUE(auth_db.has_value());
    EXPECT_EQ(query_rows(*auth_db, "SELECT COUNT(*) FROM auth_token"), std::vector<std::string>{"0"});
}

// The page's Cancel ends the wait for the browser at once instead of after five minutes.
TEST_F(SignInE2eTest, CancelEndsTheWaitForTheBrowserAtOnce) {
    auto command = sign_in();
    ASSERT_FALSE(authorize_url().empty());
    const auto asked = std::chrono::steady_clock::now();
    auto cancelled = app_->ipc("cancel_sign_in");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->body, "null");
    ASSERT_EQ(command.wait_for(5s), std::future_status::ready) << "the cancelled sign-in kept waiting";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "Sign-in was cancelled.");
    EXPECT_TRUE(provider_.token_requests().empty());
}

// A provider out of reach is said at once, before any browser is sent to it.
TEST_F(SignInE2eTest, AProviderOutOfReachIsSaidBeforeTheBrowserOpens) {
    const HeldPort dead(HeldPort::Listen::No);
    ProgramHome other;
    RunningProgram app(other, ProgramOptions::with_env({{"KESTRUNE_OPENER", launcher_.string()},
                                                       {"KESTRUNE_CLERK_FRONTEND_API", "http://127.0.0.1:" + std::to_string(dead.port())},
                                                       {"KESTRUNE_CLERK_OAUTH_CLIENT_ID", kSignInClient}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto answer = app.ipc("clerk_oauth_login");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(answer->body.starts_with("auth error: The sign-in provider did not answer: ")) << answer->body;
    EXPECT_FALSE(fs::exists(opened_)) << "the browser was sent to a provider that does not answer";
}

// "Signed in" is said in the browser only of a session that was stored: a sign-out while the code
// is exchanged discards the tokens, and the tab says the sign-in failed.
TEST_F(SignInE2eTest, TheBrowserHearsSignedInOnlyOnceTheSessionIsStored) {
    auto command = sign_in();
    const std::string url = authorize_url();
    FakeOAuthReply slow = token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), 600));
    slow.delay = 1500ms;
    provider_.queue_token(slow);
    auto page = std::async(std::launch::async, [&] { return follow(member(url, "redirect_uri"), "code=c&state=" + member(url, "state")); });
    ASSERT_TRUE(eventually([&] { return provider_.token_requests().size() == 1; }, 10s));
    auto out = app_->ipc("clear_session_token");
    ASSERT_TRUE(out && out->status == 200) << (out ? out->body : "no answer");
    auto landed = page.get();
    ASSERT_TRUE(landed.has_value());
    EXPECT_NE(landed->body.find("<h2>Sign-in failed</h2>"), std::string::npos) << landed->body;
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "Sign-in was interrupted by a sign-out. Please sign in again.");
}

// A run without a session bus, on a machine whose keyring holds the session key (the file store
// keeps its note, as a run with the keyring leaves it): the stored session is said to need the
// keyring, and "sign in again" can be followed here: the new session is sealed with a key of this
// run's own in the file store, the keyring's note left as it is.
TEST_F(SignInE2eTest, ARunThatCannotReachTheKeyringHoldingTheSessionKeyCanSignInAgain) {
    const fs::path folder = home_.home() / ".local" / "share" / "kestrune-keystore" / "kestrune";
    ASSERT_FALSE(fs::exists(folder / "auth-encryption-key")) << "the run made a key before the test began";
    fs::create_directories(folder);
    for (const auto& dir : {folder.parent_path(), folder}) fs::permissions(dir, fs::perms::owner_all);
    std::ofstream(folder / "auth-encryption-key@keyring") << "kept in the desktop keyring (Secret Service)\n";
    fs::permissions(folder / "auth-encryption-key@keyring", fs::perms::owner_read | fs::perms::owner_write);

    auto before = app_->ipc("get_session_token");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->status, 400);
    EXPECT_EQ(before->body, "auth error: your session needs the desktop keyring, which this run cannot reach without a desktop "
                            "session: start Kestrune in your desktop session, or sign in again");
    EXPECT_FALSE(fs::exists(folder / "auth-encryption-key")) << "a key was made beside the keyring's";

    auto command = sign_in();
    const std::string url = authorize_url();
    provider_.queue_token(token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), 600)));
    auto page = follow(member(url, "redirect_uri"), "code=the-code&state=" + member(url, "state"));
    ASSERT_TRUE(page.has_value());
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200) << answer->body;
    auto after = app_->ipc("get_session_token");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->body, "\"" + std::string(kAccessToken) + "\"");
    EXPECT_EQ(read_text(folder / "auth-encryption-key").size(), 32u);
    EXPECT_TRUE(fs::exists(folder / "auth-encryption-key@keyring"));
}

// The keyring's daemon ends while the developer is in the browser, in a run that sealed its session
// with the keyring's key: "Signed in" and the command's success are said only of a session that
// this same run then opens (sealed with a key of the file store's), never of one it cannot.
TEST_F(SignInE2eTest, AKeyringThatEndsDuringASignInLeavesTheSameRunASessionItOpens) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    KeyringBus bus(home_);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    auto earlier = app_->ipc("store_session_token", R"({"token":"earlier-session"})");
    ASSERT_TRUE(earlier && earlier->status == 200) << (earlier ? earlier->body : "no answer");

    auto command = sign_in();
    const std::string url = authorize_url();
    ASSERT_TRUE(bus.kill_keyring());
    provider_.queue_token(token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), 600)));
    auto page = follow(member(url, "redirect_uri"), "code=the-code&state=" + member(url, "state"));
    ASSERT_TRUE(page.has_value());
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    const bool said_signed_in = page->body.find("<h2>Signed in</h2>") != std::string::npos;
    EXPECT_EQ(said_signed_in, answer->status == 200) << page->body << "\n" << answer->body;
    ASSERT_TRUE(said_signed_in) << answer->body;
    auto after = app_->ipc("get_session_token");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(std::to_string(after->status) + " " + after->body, "200 \"" + std::string(kAccessToken) + "\"");
}

// The keyring's daemon killed (SIGKILL) in the middle of a sign-in in a run whose keyring held no
// key yet: after the key was stored in the keyring and before the tokens were written (ordered by
// the key's note in the file store, with the token store held meanwhile by a writer of the
// test's own). "Signed in" and the command's success are said only of a session the same run
// opens while the keyring is away, and still once a new daemon serves the same keyring. (A kill
// before the key is stored is the scene above; one after the answer leaves a session the
// keyring's key sealed, which the same run takes back once the keyring is: the key-store scenes.)
TEST_F(SignInE2eTest, AKeyringKilledBetweenTheKeysStoreAndTheTokensLeavesTheSameRunASessionItOpens) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    KeyringBus bus(home_);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    const std::string signed_in = "200 \"" + std::string(kAccessToken) + "\"";
    const auto session = [this] {
        auto asked = app_->ipc("get_session_token");
        return asked ? std::to_string(asked->status) + " " + asked->body : std::string("no answer");
    };
    const fs::path note = home_.home() / ".local" / "share" / "kestrune-keystore" / "kestrune" / "auth-encryption-key@keyring";
    ASSERT_FALSE(fs::exists(note)) << "the run stored a key before the sign-in";

    auto command = sign_in();
    const std::string url = authorize_url();
    auto writer = db::Connection::open(home_.user_dir() / "auth.db");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->execute_batch("BEGIN EXCLUSIVE").has_value());
    provider_.queue_token(token_answer(kAccessToken, std::string(kRefreshToken), 3600, id_token(member(url, "nonce"), 600)));
    auto page = std::async(std::launch::async, [&] { return follow(member(url, "redirect_uri"), "code=the-code&state=" + member(url, "state")); });
    EXPECT_TRUE(eventually([&] { return fs::exists(note); }, 10s)) << "the key was never stored in the keyring";
    ASSERT_TRUE(bus.kill_keyring("KILL"));
    ASSERT_TRUE(writer->execute_batch("ROLLBACK").has_value());

    auto landed = page.get();
    ASSERT_TRUE(landed.has_value());
    auto answer = command.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(landed->body.find("<h2>Signed in</h2>"), std::string::npos) << landed->body;
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(session(), signed_in) << "the run cannot open the session it said signed in";

    ASSERT_TRUE(bus.start_keyring());
    std::string back;
    EXPECT_TRUE(eventually([&] { return (back = session()) == signed_in; }, 20s)) << back << "\n" << app_->stderr_text();
}

}  // namespace
}  // namespace kestrune::e2e::sign_in_cases
