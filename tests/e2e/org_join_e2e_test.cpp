// Joining an organisation project and listing the organisation's projects in the running program,
// as the page does while signed in (local token, UI capability for the join, the session bearer):
// the identity answer caches the organisation, a join records the cloud project with its role and
// starts its engine against the room, a climbing id is refused, and the gateway's project list
// comes back with the local copies filled in.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_room_server.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace {

using namespace std::chrono_literals;
using namespace kestrune::testing;

using HeaderMap = std::map<std::string, std::string>;

// Both tests build on this state: each test gets its own stub gateway and home, while programs
// started one after another in a test share the home, so a later run finds what an earlier one
// stored.
class OrgJoinE2eTest : public ::testing::Test {
protected:
    // Signs in and lets the identity answer cache organisation "o1", as the page's start does.
    void sign_in_to_o1(RunningProgram& app) {
        ASSERT_NO_FATAL_FAILURE(store_session_token(app));
        // Queued before the request below, because the program asks the gateway for this while it
        // answers the page.
        stub_.push_for("/v1/auth/me", StubReply{200, R"({"user":{"id":"u1"},"org":{"id":"o1","role":"admin"}})"});
        auto me = app.request("GET", "/api/v1/internal/account/me", page_headers(app, true));
        ASSERT_TRUE(me && me->status == 200) << (me ? me->body : "no answer");
    }
    // The bearer is "page-token" with or without the capability, so a test can tell the page's
    // token from the stored session token that reaches the gateway.
    HeaderMap page_headers(RunningProgram& app, bool capability) {
        return page_request_headers(
            app, {.capability = capability ? fetch_ui_capability(app) : "", .bearer = "page-token", .json_body = true});
    }
    std::optional<ClientResponse> join(RunningProgram& app, const std::string& body, HeaderMap headers) {
        return app.request("POST", "/api/v1/internal/projects/join", headers, body);
    }

    // Both members outlive the program, which is a local of the test body, so its gateway and home
    // stay in place until it is gone.
    StubGateway stub_;
    ProgramHome home_;
};

TEST_F(OrgJoinE2eTest, AJoinRecordsTheRoleAndTheListShowsTheLocalCopies) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    sign_in_to_o1(app);
    auto context = app.request("GET", "/api/v1/internal/org-context", page_request_headers(app));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->status, 200);
    EXPECT_EQ(nlohmann::json::parse(context->body)["org"]["org_id"], "o1") << context->body;

    // The capital in "Viewer" matters: this join is recorded as editor, while the lower-case
    // "viewer" further down is recorded as viewer.
    const std::string body = R"({"cloud_project_id":"c9","org_id":"o1","name":"x","capability":"Viewer","op_project_id":"p9"})";
    auto agent = join(app, body, page_headers(app, false));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->status, 403);
    // The reverse of the request above: the capability is present and the bearer is missing, which
    // gives 401 instead of 403.
    HeaderMap no_bearer = page_headers(app, true);
    no_bearer.erase("Authorization");
    auto anonymous = join(app, body, no_bearer);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    // Counts the whole table, so it has to run before the first successful join; neither refusal
    // may leave a row behind.
    EXPECT_EQ(main_db_text(home_, "SELECT COUNT(*) FROM sync_state"), "0");

    auto joined = join(app, body, page_headers(app, true));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->status, 201) << joined->body;
    EXPECT_EQ(joined->body, R"({"cloud_project_id":"c9"})");
    // The cloud id c9 fills both id columns and "p9" appears in neither. In SQL one NULL operand
    // makes the whole concatenation NULL, so a match also proves that all five columns are set.
    EXPECT_EQ(main_db_text(home_, "SELECT project_id || ' ' || cloud_project_id || ' ' || org_id || ' ' || role_cache "
                                   "|| ' ' || last_seq FROM sync_state WHERE project_id = 'c9'"),
              "c9 c9 o1 editor 0");
    auto viewer = join(app, R"({"cloud_project_id":"c8","org_id":"o1","name":"x","capability":"viewer"})",
                       page_headers(app, true));
    ASSERT_TRUE(viewer && viewer->status == 201) << (viewer ? viewer->body : "no answer");
    EXPECT_EQ(main_db_text(home_, "SELECT role_cache FROM sync_state WHERE project_id = 'c8'"), "viewer");

    // Same body and full rights as the join that succeeded, so only the recorded c9 can cause the
    // conflict.
    auto again = join(app, body, page_headers(app, true));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->body, R"({"error":{"code":"CONFLICT","message":"already joined this project"}})");
    auto climbing = join(app, R"({"cloud_project_id":"c9/../x","org_id":"o1","name":"x"})", page_headers(app, true));
    ASSERT_TRUE(climbing);
    EXPECT_EQ(climbing->status, 400);
    EXPECT_EQ(climbing->body, R"({"error":{"code":"VALIDATION_ERROR","message":"invalid project id"}})");

    // A project shared from here: its local copy is what the list names.
    ASSERT_NO_FATAL_FAILURE(seed_main_db(home_, "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                                                "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'c1', 'o1');"));
    // The reply leaves out c8, which is joined locally, and calls c9 a viewer although its local
    // role is editor. The expected list follows the gateway on both points.
    stub_.push_for("/v1/orgs/o1/projects",
                   StubReply{200, R"({"projects":[{"cloud_project_id":"c1","name":"Shared","capability":"maintainer"},)"
                                  R"({"cloud_project_id":"c9","name":"x","capability":"viewer"}]})"});
    // The list needs no UI capability. The foreign bearer is there to show that the page's token
    // is not passed on to the gateway.
    HeaderMap other = page_headers(app, false);
    other["Authorization"] = "Bearer someone-else";
    auto listed = app.request("GET", "/api/v1/internal/orgs/projects", other);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200) << listed->body;
    // c1 maps to P through the seeded sync_state row, while c9 stays null even though its join
    // made such a row. The text is compared exactly, with keys in alphabetical order, as
    // nlohmann::json sorts them by default.
    EXPECT_EQ(listed->body, R"({"projects":[{"capability":"maintainer","cloud_project_id":"c1","local_project_id":"P","name":"Shared"},)"
                            R"({"capability":"viewer","cloud_project_id":"c9","local_project_id":null,"name":"x"}]})");
    // Without this flag the loop would pass unnoticed if no request for the list had reached the
    // gateway.
    bool reached = false;
    for (const auto& request : stub_.requests()) {
        if (request.path != "/v1/orgs/o1/projects") continue;
        reached = true;
        EXPECT_EQ(request.header("Authorization"), "Bearer session-abc");
    }
    EXPECT_TRUE(reached);
    app.stop();
}

TEST_F(OrgJoinE2eTest, AJoinedProjectsEngineConnectsToItsRoom) {
    {
        // This run only fills the home with the session token and the organisation. It ends before
        // the next program opens the same home, which then joins without signing in again.
        RunningProgram first(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
        sign_in_to_o1(first);
        first.stop();
    }
    // Declared before the program, so it is destroyed after it and the engine has a peer for its
    // whole life.
    FakeRoomServer room;
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", room.url()},
                                                       {"KESTRUNE_SYNC_DELAY_DIVISOR", "1000"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto joined = join(app, R"({"cloud_project_id":"c9","org_id":"o1","name":"x","capability":"maintainer"})",
                       page_headers(app, true));
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->status, 201) << joined->body;
    // The join's 201 does not promise a connection yet, hence the wait. It must be fatal, since
    // front() on an empty list is undefined.
    ASSERT_TRUE(eventually([&] { return !room.upgrades().empty(); }, 10s)) << app.stderr_text();
    const auto upgrade = room.upgrades().front();
    EXPECT_EQ(upgrade.target, "/v1/sync/c9");
    // The engine presents the session token kept from the first run, not the "page-token" the join
    // was sent with.
    EXPECT_EQ(upgrade.authorization, "Bearer session-abc");
    // Polled separately, because the room can see the upgrade before the program has written the
    // new status.
    EXPECT_TRUE(eventually([&] {
        return main_db_text(home_, "SELECT status FROM sync_state WHERE cloud_project_id = 'c9'") == "connected";
    }, 10s));
    app.stop();
}

}  // namespace
}  // namespace kestrune::e2e
