// The real program shares a local project as the page does: the gateway is asked to create the
// organisation's project with the stored session's bearer, the project's past operations become
// local history, the baseline waits in the outbox and the engine that starts pushes exactly it to
// the room. A second share, another organisation, a request without the UI capability and one
// without a bearer are refused, and none of them reaches the gateway. A share the page abandons
// while the gateway works is still recorded.
#include <chrono>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"
#include "util/base64url.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

// Every operation id the room received in push frames.
std::set<std::string> pushed_op_ids(const FakeRoomServer& room) {
    std::set<std::string> ids;
    for (const auto& frame : room.frames()) {
        auto parsed = nlohmann::json::parse(frame, nullptr, false);
        if (parsed.is_discarded() || parsed.value("kind", "") != "push") continue;
        for (const auto& op : parsed["ops"]) ids.insert(op.value("op_id", ""));
    }
    return ids;
}

std::size_t share_creations(const FakeRoomServer& room) {
    std::size_t count = 0;
    for (const auto& request : room.rest_requests()) count += request.target == "/v1/orgs/o1/projects";
    return count;
}

// A signed-in home with the active organisation "o1" and a local project P (a phase, a task, and
// one operation recorded while it was local), ready to be shared at the next start.
void prepare_shareable_project(ProgramHome& home, const std::map<std::string, std::string>& env) {
    first_start(home, {.env = env,
                       .main_db_seed =
                           "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'goal');"
                           "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'One', 1);"
                           "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'First task');"
                           "INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, "
                           "actor, created_at) VALUES ('local:1', 'P', 'local', 1, 'task', 'T1', 'create', '{}', 'user', "
                           "'2025-01-01T00:00:01.000Z');",
                       .org_context = OrgContextSeed{"o1", "admin"}});
}

TEST(SyncShareE2eTest, ASharedProjectGetsItsRoomAndItsEnginePushesTheBaseline) {
    FakeRoomServer room;
    room.set_rest_answer("POST", "/v1/orgs/o1/projects", 201, R"({"cloud_project_id":"c1","org_id":"o1","name":"x"})");
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(prepare_shareable_project(home, env));

    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const std::string ui = fetch_ui_capability(app);
    const auto share = [&](const std::string& body, bool with_ui, bool with_bearer) {
        const auto headers = page_request_headers(
            app, {.capability = with_ui ? ui : "", .bearer = with_bearer ? "page-token" : "", .json_body = true});
        return app.request("POST", "/api/v1/internal/project/P/share", headers, body);
    };
    const std::string body = R"({"org_id":"o1","team_ids":["t1"]})";

    auto no_ui = share(body, false, true);
    ASSERT_TRUE(no_ui);
    EXPECT_EQ(no_ui->status, 403) << no_ui->body;
    auto no_bearer = share(body, true, false);
    ASSERT_TRUE(no_bearer);
    EXPECT_EQ(no_bearer->status, 401);
    EXPECT_EQ(no_bearer->body, R"({"error":{"code":"UNAUTHORIZED","message":"missing or invalid Authorization header"}})");
    EXPECT_EQ(share_creations(room), 0u);

    auto shared = share(body, true, true);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->status, 201) << shared->body;
    EXPECT_EQ(shared->body, R"({"cloud_project_id":"c1","org_id":"o1"})");
    ASSERT_EQ(share_creations(room), 1u);
    for (const auto& request : room.rest_requests()) {
        if (request.target != "/v1/orgs/o1/projects") continue;
        EXPECT_EQ(request.method, "POST");
        // The stored session's token goes out, not the one the page sent.
        EXPECT_EQ(request.authorization, "Bearer session-abc");
        EXPECT_EQ(request.body, R"({"name":"Shared","op_project_id":"P","team_ids":["t1"]})");
    }
    EXPECT_EQ(main_db_text(home, "SELECT cloud_project_id || '|' || org_id || '|' || role_cache FROM sync_state "
                                   "WHERE project_id = 'P'"),
              "c1|o1|maintainer");
    EXPECT_EQ(main_db_text(home, "SELECT seq FROM sync_op WHERE op_id = 'local:1'"), "-1");

    // The engine started by the share pushes the baseline, and nothing else.
    std::set<std::string> baseline;
    ASSERT_TRUE(eventually([&] {
        auto db = db::Connection::open(home.data_dir() / "kestrune.db");
        if (!db) return false;
        auto statement = db->prepare("SELECT op_id FROM sync_op WHERE actor = 'system' AND actor_detail = 'share-baseline'");
        if (!statement) return false;
        baseline.clear();
        while (auto row = statement->step()) {
            if (!*row) break;
            baseline.insert(std::get<std::string>(statement->column_value(0)));
        }
        return !baseline.empty() && pushed_op_ids(room) == baseline;
    }, 10s)) << "pushed " << pushed_op_ids(room).size() << " of " << baseline.size();
    EXPECT_FALSE(room.upgrades().empty());
    EXPECT_EQ(room.upgrades().at(0).target.rfind("/v1/sync/c1", 0), 0u) << room.upgrades().at(0).target;

    auto again = share(body, true, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->body, R"({"error":{"code":"ALREADY_SHARED","message":"project is already shared"}})");
    auto other_org = share(R"({"org_id":"o2"})", true, true);
    ASSERT_TRUE(other_org);
    EXPECT_EQ(other_org->status, 403);
    EXPECT_EQ(other_org->body, R"({"error":{"code":"FORBIDDEN","message":"organization mismatch"}})");
    EXPECT_EQ(share_creations(room), 1u);
    app.stop();
}

// The page may close the connection while the gateway creates the project: the share goes on and
// is recorded, so the organisation's new project is never left without its local copy.
TEST(SyncShareE2eTest, AShareTheClientAbandonsIsStillRecorded) {
    StubGateway gateway;
    StubReply slow{201, R"({"cloud_project_id":"c1","org_id":"o1"})"};
    slow.delay = std::chrono::seconds(10);
    gateway.push_for("/v1/orgs/o1/projects", slow);
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", gateway.url()}};
    ASSERT_NO_FATAL_FAILURE(prepare_shareable_project(home, env));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const std::string ui = fetch_ui_capability(app);
    {
        auto client = app.connect();
        ASSERT_TRUE(client->connected());
        const std::string body = R"({"org_id":"o1"})";
        ASSERT_TRUE(client->send_all("POST /api/v1/internal/project/P/share HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "X-Kestrune-Local-Token: " + app.api_token() + "\r\nX-Kestrune-UI-Capability: " + ui +
                                     "\r\nAuthorization: Bearer page-token\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        ASSERT_TRUE(gateway.wait_for_requests(1, std::chrono::seconds(10)));
    }  // the connection closes while the gateway is still answering
    gateway.release_waits();
    EXPECT_TRUE(eventually([&] {
        return main_db_text(home, "SELECT cloud_project_id FROM sync_state WHERE project_id = 'P'") == "c1";
    }, 10s));
    EXPECT_EQ(main_db_text(home, "SELECT seq FROM sync_op WHERE op_id = 'local:1'"), "-1");
    app.stop();
}

// Signed in against the stand-in gateway, the page's identity read records the user the accepted
// bearer names: the organisation context names that user, and an operation of the shared project
// names its author.
TEST(SyncShareE2eTest, TheSignedInUserAuthorsTheSharedOperations) {
    FakeRoomServer room;
    room.set_rest_answer("POST", "/v1/orgs/o1/projects", 201, R"({"cloud_project_id":"c1","org_id":"o1","name":"x"})");
    room.set_rest_answer("GET", "/v1/auth/me", 200, R"({"user":{"id":"u"},"org":{"id":"o1","role":"admin"}})");
    const std::string session = "eyJhbGciOiJSUzI1NiJ9." + util::base64url::encode(R"({"sub":"user_author"})") + ".c2ln";
    ProgramHome home;
    const std::map<std::string, std::string> env{{"KESTRUNE_GATEWAY_URL", room.url()}, {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}};
    ASSERT_NO_FATAL_FAILURE(first_start(home, {.env = env,
                                               .session_token = session,
                                               .main_db_seed = "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                                                               "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'One', 1);"}));
    RunningProgram app(home, ProgramOptions::with_env(env));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const auto page = page_request_headers(app, {.capability = fetch_ui_capability(app), .bearer = session, .json_body = true,
                                                 .as_user = true});
    auto me = app.request("GET", "/api/v1/internal/account/me", page);
    ASSERT_TRUE(me && me->status == 200) << (me ? me->body : "no answer");
    auto context = app.request("GET", "/api/v1/internal/org-context", page);
    ASSERT_TRUE(context);
    EXPECT_EQ(nlohmann::json::parse(context->body)["user_id"], "user_author") << context->body;

    auto shared = app.request("POST", "/api/v1/internal/project/P/share", page, R"({"org_id":"o1"})");
    ASSERT_TRUE(shared && shared->status == 201) << (shared ? shared->body : "no answer");
    auto task = app.request("POST", "/api/v1/internal/task", page, R"({"phase_id":"PH","name":"made after sharing"})");
    ASSERT_TRUE(task && task->status == 201) << (task ? task->body : "no answer");
    const std::string id = nlohmann::json::parse(task->body)["id"];
    EXPECT_EQ(main_db_text(home, "SELECT actor || '|' || actor_detail FROM sync_op WHERE entity = 'task' AND entity_id = '" + id + "'"),
              "user|user_author");
    app.stop();
}

}  // namespace
}  // namespace kestrune::e2e
