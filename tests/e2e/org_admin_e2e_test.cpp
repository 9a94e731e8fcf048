// Organisation administration of the running `kestrune --headless`, driven as the signed-in page
// drives it, against the stub gateway and the fake sign-in provider on 127.0.0.1: the stored
// session's bearer goes out in place of the caller's, an expired bearer is renewed once and the
// request sent again, path values stay one segment, a gateway's HTML error comes back as a 502
// saying the answer is unusable, and archiving a project unlinks its copy here after the gateway confirmed.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_queries.hpp"
#include "platform/keystore.hpp"
#include "services/auth/token_store.hpp"
#include "support/eventually.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
namespace fs = std::filesystem;

// Handed to the program as KESTRUNE_CLERK_OAUTH_CLIENT_ID in start().
constexpr const char* kOrgAdminClientId = "clientOrgAdmin0001";

class OrgAdminE2eTest : public ::testing::Test {
protected:
    // A finished sign-in's session, written before the program starts.
    void seed_session(const std::string& access, const std::string& refresh) {
        fs::create_directories(home_.user_dir());
        auto conn = db::Connection::open(home_.user_dir() / "auth.db");
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(db::open_auth_db(*conn, provider_.base_url()));
        // The connection moves into the shared AuthDb here, so conn must not be used after this
        // line.
        auto auth_db = std::make_shared<services::auth::AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        const platform::Keystore keystore(home_.home() / ".local" / "share" / std::string(platform::kKeystoreFolderName));
        // The provider's base URL is given to open_auth_db, to this call and, in start(), to the
        // program as KESTRUNE_CLERK_FRONTEND_API. Keep the three the same, so that the seeded
        // session belongs to the provider the program is configured with.
        auto stored = services::auth::store_oauth_tokens(auth_db, keystore, {access, 3600, refresh},
                                                         services::auth::SESSION_EPOCH.load(), provider_.base_url());
        // Two outcomes fail here: an error from the store, and a call that succeeded but reports
        // that the tokens were discarded. Only a stored result holding false means the session was
        // kept.
        ASSERT_TRUE(stored && !*stored) << (stored ? "discarded" : stored.error().to_string());
    }

    // Signed in, the organisation "o1" active, the page's capability at hand.
    void start() {
        seed_session("stored-access", "refresh-1");
        // The program is built here and not as a plain member because the session has to be on
        // disk before it starts.
        app_ = std::make_unique<RunningProgram>(
            home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()},
                                             {"KESTRUNE_CLERK_FRONTEND_API", provider_.base_url()},
                                             {"KESTRUNE_CLERK_OAUTH_CLIENT_ID", kOrgAdminClientId}}));
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        // The active organisation is written through a separate connection while the program is
        // already running. Its id comes back in the gateway paths the tests expect, such as
        // /v1/orgs/o1/teams.
        auto registry = db::open_registry_db(home_.user_dir() / "registry.db");
        ASSERT_TRUE(registry) << registry.error();
        ASSERT_TRUE(db::registry::write_org_context(*registry, "o1", "admin"));
        ui_capability_ = fetch_ui_capability(*app_);
        ASSERT_FALSE(ui_capability_.empty());
    }

    // The page's request: the local token, its own bearer, and for a change the UI capability.
    std::optional<ClientResponse> page(const std::string& method, const std::string& path, bool change,
                                       const std::string& body = "") {
        // With change false the capability is left empty, so a test can also send a DELETE this
        // way and see it refused.
        const auto headers = page_request_headers(
            *app_, {.capability = change ? ui_capability_ : "", .bearer = "caller-token", .json_body = !body.empty()});
        return app_->request(method, "/api/v1/internal" + path, headers, body);
    }

    // Opens a new connection for each query on the program's main database. A failed open records
    // a test failure and yields an empty list.
    std::vector<std::string> main_rows(const std::string& sql) {
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        EXPECT_TRUE(conn) << conn.error();
        return conn ? query_rows(*conn, sql) : std::vector<std::string>{};
    }

    // Members are destroyed in reverse order, so the program goes before its home folder and
    // before the two servers it talks to. Keep app_ declared after them.
    FakeOAuthProvider provider_;
    StubGateway stub_;
    ProgramHome home_;
    std::unique_ptr<RunningProgram> app_;
    std::string ui_capability_;
};

TEST_F(OrgAdminE2eTest, TheSessionBearerGoesOutRenewedOnceWhenExpiredAndPathValuesStayOneSegment) {
    start();
    // Replies are queued ahead of the request they answer. The recorded requests are never reset,
    // so the counts below run through the whole test: 1 after this call, 3 after the renewal.
    stub_.push(StubReply{200, R"({"grants":[{"grantee_kind":"user","grantee_id":"u1","capability":"editor"}]})"});
    auto grants = page("GET", "/orgs/grants/c1", false);
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->status, 200) << grants->body;
    // The fields come back in alphabetical order although the stub sent grantee_kind first: the
    // program parses the gateway's answer and writes it out anew instead of passing the bytes
    // through.
    EXPECT_EQ(grants->body, R"({"grants":[{"capability":"editor","grantee_id":"u1","grantee_kind":"user"}]})");
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].path, "/v1/projects/c1/grants");
    EXPECT_EQ(stub_.requests()[0].header("Authorization"), "Bearer stored-access");

    // The seeded token was stored with a lifetime of 3600, so it is the gateway's 401 that sets
    // off the renewal. The order of the two stub replies matters: the first attempt gets the 401,
    // the repeated one the 200.
    provider_.queue_token(token_answer("fresh-access", "refresh-2", 3600));
    stub_.push(StubReply{401, R"({"error":{"code":"UNAUTHORIZED","message":" Token expired.. "}})"});
    stub_.push(StubReply{200, R"({"teams":[]})"});
    auto teams = page("GET", "/orgs/teams", false);
    ASSERT_TRUE(teams);
    EXPECT_EQ(teams->status, 200) << teams->body;
    EXPECT_EQ(teams->body, R"({"teams":[]})");
    auto sent = stub_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].path, "/v1/orgs/o1/teams");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer stored-access");
    EXPECT_EQ(sent[2].path, "/v1/orgs/o1/teams");
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer fresh-access");
    // Counts only the refresh_token grants, so a token request of another kind would not disturb
    // the check.
    std::size_t renewals = 0;
    for (const auto& r : provider_.token_requests()) renewals += r.form("grant_type") == "refresh_token" ? 1 : 0;
    EXPECT_EQ(renewals, 1u);

    // A change needs the page's capability; a hook command holding the local token alone is refused.
    auto agent = page("DELETE", "/orgs/grants/c1/user/a%2Fb", false);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->status, 403);
    // Still 3, so the refusal happened before anything was sent to the gateway.
    EXPECT_EQ(stub_.request_count(), 3u);

    // The encoded slash shows whether the value stays whole: decoded and not encoded again, a%2Fb
    // would become user/a/b and address another path.
    stub_.push(StubReply{200, R"({"grants":[]})"});
    auto removed = page("DELETE", "/orgs/grants/c1/user/a%2Fb", true);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(stub_.requests().back().method, "DELETE");
    EXPECT_EQ(stub_.requests().back().path, "/v1/projects/c1/grants/user/a%2Fb");
    // The renewed token is kept for later calls, so this request starts with fresh-access and
    // needs no second renewal.
    EXPECT_EQ(stub_.requests().back().header("Authorization"), "Bearer fresh-access");

    stub_.push(StubReply{200, R"({"added":true})"});
    auto added = page("POST", "/orgs/teams/t%201/members", true, R"({"user_id":"u2","is_team_admin":false})");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    EXPECT_EQ(stub_.requests().back().path, "/v1/orgs/o1/teams/t%201/members");
    EXPECT_EQ(stub_.requests().back().body, R"({"is_team_admin":false,"user_id":"u2"})");

    // A member given twice is refused by the local reader; nothing goes to the gateway.
    const std::size_t sent_before = stub_.request_count();
    // Many JSON parsers silently keep one of two equal keys, so the 400 has to come from an
    // explicit duplicate check.
    auto twice = page("POST", "/orgs/teams", true, R"({"name":"t","name":"u"})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 400) << twice->body;
    EXPECT_NE(twice->body.find("duplicate field `name`"), std::string::npos) << twice->body;
    EXPECT_EQ(stub_.request_count(), sent_before);

    // The gateway's own status is 502 as well, so the status alone proves little. The body shows
    // that the HTML was replaced by the program's JSON error; column 1 is where the opening angle
    // bracket stops the parser.
    stub_.push(StubReply{502, "<html><body>Bad gateway</body></html>", "text/html"});
    auto html = page("GET", "/orgs/members", false);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 502);
    EXPECT_EQ(html->body, R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: not JSON: expected value at line 1 column 1"}})");
}

TEST_F(OrgAdminE2eTest, ArchivingAProjectUnlinksItsCopyHereOnceTheGatewayConfirmed) {
    start();
    // The sync_state row ties the local project P to the cloud project c1. The requests below name
    // c1, while the rows and the event are checked under P.
    ASSERT_NO_FATAL_FAILURE(seed_main_db(home_, "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
                                                "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'c1', 'o1');"));
    // The event stream is opened, and its status line read, before the archive, so the event sent
    // during the archive is not missed.
    auto events = app_->request_events(3);
    ASSERT_EQ(events->read_status_head(), 200);

    // The dot makes this id invalid. It is refused locally, and the request count of 0 confirms
    // that the gateway was not asked.
    auto malformed = page("DELETE", "/orgs/projects/c1.x", true);
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    EXPECT_EQ(malformed->body, R"({"error":{"code":"VALIDATION_ERROR","message":"invalid project id"}})");
    EXPECT_EQ(stub_.request_count(), 0u);

    stub_.push(StubReply{200, R"({"archived":true})"});
    auto archived = page("DELETE", "/orgs/projects/c1", true);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->status, 200) << archived->body;
    EXPECT_EQ(archived->body, R"({"archived":true,"local_unlinked":true,"local_unlink_failed":false})");
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].method, "DELETE");
    EXPECT_EQ(stub_.requests()[0].path, "/v1/orgs/o1/projects/c1");
    EXPECT_EQ(stub_.requests()[0].header("Authorization"), "Bearer stored-access");
    // Only the link to the cloud goes: the sync_state row is deleted, while the project itself
    // stays with its name.
    EXPECT_EQ(main_rows("SELECT count(*) FROM sync_state"), std::vector<std::string>{"0"});
    EXPECT_EQ(main_rows("SELECT name FROM project WHERE id = 'P'"), std::vector<std::string>{"Shared"});

    std::string seen;
    // The stream may carry other events first or split one over several chunks, so the text is
    // gathered until the word appears. If the stream ends early, the check below fails and prints
    // what was seen.
    while (seen.find("unshared") == std::string::npos) {
        auto chunk = events->read_chunk();
        if (!chunk) break;
        seen += *chunk;
    }
    EXPECT_NE(seen.find("event: sync-status-changed\ndata: {\"project_id\":\"P\",\"status\":\"unshared\"}"),
              std::string::npos)
        << seen;
}

// The copy here has a running engine in the room: the archive stops it before the rows go.
TEST(OrgArchiveE2eTest, ArchivingAProjectWhoseEngineIsInTheRoomStopsItAndUnlinksTheCopy) {
    // One fake serves as both the gateway and the room, so it records the REST call and counts the
    // open rooms. Declared first, it outlives the program.
    FakeRoomServer room;
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()},
                                                 {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    // The first start puts the linked project and the organisation in place, so the program
    // started below finds them at boot. Both use the same environment.
    ASSERT_NO_FATAL_FAILURE(first_start(
        home, {.env = env,
               .main_db_seed = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
                               "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'C', 'O');",
               .org_context = OrgContextSeed{"O", "admin"}}));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    // Returns the status of each linked project. Once the archive has deleted the row the list is
    // empty, which is what the later check relies on.
    auto status = [&] {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db");
        return db ? query_rows(*db, "SELECT status FROM sync_state") : std::vector<std::string>{};
    };
    // Without this wait the archive could arrive before the engine has joined, and the test would
    // not cover stopping a running one.
    ASSERT_TRUE(eventually([&] { return status() == std::vector<std::string>{"connected"}; }, std::chrono::seconds(10)));
    ASSERT_EQ(room.open_rooms(), 1);

    const std::string capability = fetch_ui_capability(app);
    ASSERT_FALSE(capability.empty());
    auto archived = app.request("DELETE", "/api/v1/internal/orgs/projects/C",
                                page_request_headers(app, {.capability = capability, .bearer = "page-token"}));
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->status, 200) << archived->body;
    EXPECT_EQ(archived->body, R"({"archived":true,"local_unlinked":true,"local_unlink_failed":false})");
    const auto rest = room.rest_requests();
    // The room may have recorded other REST calls of the program too, so the archive is found by
    // its method and not by its position.
    const auto sent = std::find_if(rest.begin(), rest.end(), [](const auto& r) { return r.method == "DELETE"; });
    ASSERT_NE(sent, rest.end());
    EXPECT_EQ(sent->target, "/v1/orgs/O/projects/C");
    EXPECT_EQ(sent->authorization, "Bearer session-abc");
    EXPECT_TRUE(status().empty());
    // The room may notice the closed connection slightly after the archive has been answered, so
    // this is polled and not checked once.
    EXPECT_TRUE(eventually([&] { return room.open_rooms() == 0; }, std::chrono::seconds(5)));
    app.stop();
}

}  // namespace
}  // namespace kestrune::e2e
