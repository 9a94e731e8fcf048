// Archiving a project in the organisation through the real router against the loopback stub
// gateway: the order of the refusals, what counts as the gateway's confirmation, and the local
// copies unlinked one by one after it, whatever happens to each of them.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/registry/registry_queries.hpp"
#include "logging/log.hpp"
#include "support/isolated_home.hpp"
#include "support/query_rows.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api {
namespace org_unshare_routes_test {

using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// Body expected when at least one local copy was unlinked and none failed. It is compared as a
// plain string, so a change in member order or an extra member passed on from the gateway breaks
// the test too.
const std::string kConfirmed = R"({"archived":true,"local_unlinked":true,"local_unlink_failed":false})";

// Each test gets its own home folder, stub, state and router. Members are destroyed in reverse
// order, so router_ and state_ go before home_, whose folder holds the open registry file.
class OrgUnshareRoutesTest : public ::testing::Test {
protected:
    // The set-up sits in the constructor, where the ASSERT macros cannot be used because they
    // return from the function. That is why the checks here are EXPECT.
    OrgUnshareRoutesTest() {
        // Two copies of c1 (the shared one and a joined one), one of another project.
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('b2', 'B', ''), ('a1', 'A', ''), ('z9', 'Z', '');"
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES "
            "('b2', 'c1', 'o1'), ('a1', 'c1', 'o1'), ('z9', 'c2', 'o1');"
            "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES "
            "('x', 'a1', 'd', 1, 7, 'update', 'task', 't', 'user');");
        // Sends the gateway calls to the loopback stub, so its request count can also prove that a
        // refused request never went out.
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
        auto registry = db::open_registry_db(home_.root() / "registry.db");
        EXPECT_TRUE(registry) << registry.error();
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
        {
            // The inner block ends the registry lock here, before any request needs the same
            // connection to read the organisation.
            auto guard = state_->registry->lock();
            // The id must be the org_id of the seeded sync_state rows. It comes back in the
            // gateway path, /v1/orgs/o1/projects/c1.
            EXPECT_TRUE(db::registry::write_org_context(***guard, "o1", "admin"));
        }
        *state_->sync_event_emitter.lock_ignoring_poison() = std::make_shared<const app::WindowEmitter>(
            [this](std::string_view event, std::string payload) {
                std::lock_guard hold(events_mutex_);
                // Name and payload are joined into one string, so comparing the vector checks the
                // name, the payload and the order of the events at once.
                events_.push_back(std::string(event) + " " + payload);
            });
        router_ = build_router(state_);
    }

    // The id goes into the path unescaped, so a test can send percent escapes or dots as they are.
    // With page set to false only the capability header is missing; both tokens are still sent.
    Response archive(const std::string& cloud_pid, bool page = true) {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", testing::kTestToken},
                                                                    {"Authorization", "Bearer caller"}};
        if (page) headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        return testing::run(router_, testing::make_request("DELETE", "/api/v1/internal/orgs/projects/" + cloud_pid, headers));
    }
    // Takes the database lock for this one query and returns the values as text, which is why
    // counts are compared with strings such as "3". Do not call it while the test holds that lock
    // itself.
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }
    // An ASSERT that fails here leaves only this helper; the calling test goes on with its next
    // line.
    void run_sql(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE((*held)->execute_batch(sql));
    }
    // Returns a copy made under the mutex, so the caller can compare it without holding the lock.
    std::vector<std::string> events() {
        std::lock_guard hold(events_mutex_);
        return events_;
    }

    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
    std::mutex events_mutex_;
    std::vector<std::string> events_;
};

// Projects a1 and b2 both link to c1, so one confirmation has to unlink two rows. z9 links to c2
// and must stay.
TEST_F(OrgUnshareRoutesTest, AConfirmedArchiveUnlinksEveryCopyOfTheProject) {
    stub_.push(StubReply{200, R"({"archived":true,"project":{"id":"c1"}})"});
    Response answer = archive("c1");
    EXPECT_EQ(answer.status(), 200) << answer.http.body;
    // The gateway's reply also carries a project member. The answer does not contain it: the route
    // writes its own body.
    EXPECT_EQ(answer.http.body, kConfirmed);
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].method, "DELETE");
    EXPECT_EQ(stub_.requests()[0].path, "/v1/orgs/o1/projects/c1");
    EXPECT_EQ(stub_.requests()[0].header("Authorization"), "Bearer caller");
    EXPECT_EQ(rows("SELECT project_id FROM sync_state"), std::vector<std::string>{"z9"});
    // The operation of a1 stays in the log, but its seq goes from 7 to -1 with the unlink.
    EXPECT_EQ(rows("SELECT seq FROM sync_op WHERE op_id = 'x'"), std::vector<std::string>{"-1"});
    // b2 was seeded before a1, yet a1 is reported first, so the expected order is not the order of
    // insertion.
    EXPECT_EQ(events(), (std::vector<std::string>{R"(sync-status-changed {"project_id":"a1","status":"unshared"})",
                                                  R"(sync-status-changed {"project_id":"b2","status":"unshared"})"}));

    // Nothing linked any more: both flags false and no event.
    stub_.push(StubReply{202, R"({"archived":true})"});
    // A status of 202 confirms as well as 200 does. The archive still succeeds when no copy is
    // linked here.
    EXPECT_EQ(archive("c1").http.body, R"({"archived":true,"local_unlinked":false,"local_unlink_failed":false})");
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(OrgUnshareRoutesTest, RefusalsComeBeforeAnyGatewayRequest) {
    // An empty message means that only the status is checked, as for the request without the page
    // capability.
    struct Case {
        std::string cloud_pid;
        bool page;
        int status;
        std::string message;
    };
    // The longest id that is accepted. 128 characters reach the gateway at the end of this test,
    // while 129 are refused in the table below.
    const std::string longest(128, 'a');
    // The escapes decode to a slash, a space and a non-ASCII letter. They are refused like the
    // plain dot in c1.x, so escaping a character does not get it past the id check.
    const Case cases[] = {
        {"c1", false, 403, ""},
        {"c1.x", true, 400, "invalid project id"},
        {std::string(129, 'a'), true, 400, "invalid project id"},
        {"c%2F1", true, 400, "invalid project id"},
        {"c%201", true, 400, "invalid project id"},
        {"%C3%A9", true, 400, "invalid project id"},
        {"..", true, 400, "invalid project id"},
    };
    for (const Case& c : cases) {
        Response answer = archive(c.cloud_pid, c.page);
        EXPECT_EQ(answer.status(), c.status) << c.cloud_pid << " " << answer.http.body;
        if (!c.message.empty()) {
            EXPECT_EQ(nlohmann::json::parse(answer.http.body)["error"]["message"], c.message) << c.cloud_pid;
            EXPECT_EQ(nlohmann::json::parse(answer.http.body)["error"]["code"], "VALIDATION_ERROR");
        }
    }
    EXPECT_EQ(stub_.request_count(), 0u);

    // The context comes first: without an organisation even a malformed id is "no active organization".
    {
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::clear_org_context(***guard));
    }
    // The same id gave 400 above while an organisation was set; now the missing context answers
    // first.
    EXPECT_EQ(archive("c1.x").status(), 403);
    EXPECT_EQ(stub_.request_count(), 0u);

    {
        auto guard = state_->registry->lock();
        ASSERT_TRUE(db::registry::write_org_context(***guard, "o1", "admin"));
    }
    stub_.push(StubReply{200, R"({"archived":true})"});
    EXPECT_EQ(archive(longest).status(), 200);
    EXPECT_EQ(stub_.requests().back().path, "/v1/orgs/o1/projects/" + longest);
    // No copy links to the long id, so the confirmed archive leaves the three seeded rows alone.
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state"), std::vector<std::string>{"3"});
}

TEST_F(OrgUnshareRoutesTest, OnlyAnObjectWithArchivedTrueConfirms) {
    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    const std::string unexpected =
        R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: unexpected reply from the gateway"}})";
    // The success replies show how strict the check is: the string "true" is not the boolean, and
    // an array around the right object does not count. An error status is handed on even when its
    // body says archived, as with the 404. The 403 comes back with code before message, so its
    // JSON is written anew and not copied.
    const Case cases[] = {
        {{200, R"({"archived":"true"})"}, 502, unexpected},
        {{200, R"({"archived":false})"}, 502, unexpected},
        {{200, R"({"done":true})"}, 502, unexpected},
        {{200, R"([{"archived":true}])"}, 502, unexpected},
        {{200, ""}, 502, unexpected},
        {{200, "<html/>", "text/html"}, 502, unexpected},
        {{403, R"({"error":{"message":"not a maintainer","code":"FORBIDDEN"}})"}, 403,
         R"({"error":{"code":"FORBIDDEN","message":"not a maintainer"}})"},
        {{404, R"({"archived":true})"}, 404, R"({"archived":true})"},
        {{502, "<html>down</html>", "text/html"}, 502,
         R"({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: not JSON: expected value at line 1 column 1"}})"},
        // A redirect is neither followed nor handed on, and confirms nothing.
        {{307, R"({"archived":true})"}, 502,
         R"x({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: status 307 Temporary Redirect (a redirect without a Location, not followed)"}})x"},
    };
    for (const Case& c : cases) {
        stub_.push(c.reply);
        Response answer = archive("c1");
        EXPECT_EQ(answer.status(), c.status) << c.reply.body;
        EXPECT_EQ(answer.http.body, c.body) << c.reply.body;
    }
    // Ten replies have been handled by now and none of them confirmed, so the local links must be
    // untouched.
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state"), std::vector<std::string>{"3"});
    EXPECT_TRUE(events().empty());
}

// The gateway has already archived the project when the local work starts, so a local error must
// not turn the answer into a failure. The trigger makes SQLite abort the delete of a1's row only.
TEST_F(OrgUnshareRoutesTest, LocalFailuresAfterTheConfirmationShowOnlyInTheFlagsAndTheLog) {
    // a1's unlink fails; b2 is still unlinked after it.
    run_sql("CREATE TRIGGER keep_a1 BEFORE DELETE ON sync_state WHEN old.project_id = 'a1' "
            "BEGIN SELECT RAISE(ABORT, 'a1 is held'); END;");
    logging::Capture capture;
    stub_.push(StubReply{200, R"({"archived":true})"});
    Response answer = archive("c1");
    EXPECT_EQ(answer.status(), 200);
    // Both flags are true together: b2 was unlinked and a1 was not. They are independent, not
    // opposites.
    EXPECT_EQ(answer.http.body, R"({"archived":true,"local_unlinked":true,"local_unlink_failed":true})");
    EXPECT_EQ(rows("SELECT project_id FROM sync_state ORDER BY project_id"), (std::vector<std::string>{"a1", "z9"}));
    // The seq is still 7, so a failed unlink does not leave the operation changed while the link
    // remains.
    EXPECT_EQ(rows("SELECT seq FROM sync_op WHERE op_id = 'x'"), std::vector<std::string>{"7"});
    // Only a copy that was really unlinked is announced; a1 gets no event.
    EXPECT_EQ(events(), std::vector<std::string>{R"(sync-status-changed {"project_id":"b2","status":"unshared"})"});
    const auto failed = capture.find("unlink after archive failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Error);

    // The copies cannot even be listed.
    run_sql("DROP TRIGGER keep_a1; ALTER TABLE sync_state RENAME TO sync_state_moved;");
    stub_.push(StubReply{200, R"({"archived":true})"});
    Response unlisted = archive("c1");
    EXPECT_EQ(unlisted.status(), 200);
    // With the table renamed nothing can be listed, so no copy is unlinked and the failure flag
    // alone is set.
    EXPECT_EQ(unlisted.http.body, R"({"archived":true,"local_unlinked":false,"local_unlink_failed":true})");
    EXPECT_EQ(capture.find("could not list linked copies after archive").size(), 1u);
    // One request for each archive call: a local failure does not send the gateway a second one.
    EXPECT_EQ(stub_.request_count(), 2u);
}

}  // namespace org_unshare_routes_test
}  // namespace kestrune::api
