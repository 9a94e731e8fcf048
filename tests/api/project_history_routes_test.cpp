// GET /project/:project_id/history through the real router: paging with the cursor, the refusals
// before any database work, and an unknown project.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/schema/version_schema.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

// One finding as a drift check stores it.
constexpr std::string_view kStoredEntries =
    R"([{"kind":"scope","severity":"high","summary":"src/gen/x.ts is outside the scope",)"
    R"("evidence":[{"type":"file","path":"src/gen/x.ts"}],"spec_ref":"non_goals[1]"}])";

// Checks that a project's history merges two sources into one list, newest first: drift scans from
// the main database and events from the version database. SetUp stores three events one second
// apart and a scan at the very instant of the second event, which makes the order within one
// instant visible. get() sends one request over that state, and the tests follow the cursor or try
// bad parameters.
class ProjectHistoryRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '');"
            "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) "
            "VALUES ('r1', 'P', '2026-01-01T00:00:01.000Z', 'full_scan', "
            "'" + std::string(kStoredEntries) + "', "
            "'[]', '{}');");
        // The schema has to exist before the events go in, and the connection moves into the state
        // last; conn must not be used after that.
        auto conn = db::Connection::open_memory();
        ASSERT_TRUE(conn && db::schema::migrate_version_db(*conn));
        // The events get no explicit id. The tests count on 1, 2 and 3 in the order listed.
        ASSERT_TRUE(conn->execute_batch(
            "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, actor) VALUES "
            "('2026-01-01T00:00:00.000Z', 'project', 'P', 'create', 'user'),"
            "('2026-01-01T00:00:01.000Z', 'project', 'P', 'update', 'agent'),"
            "('2026-01-01T00:00:02.000Z', 'project', 'P', 'update', 'user');"));
        state_->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));
    }

    Response get(const std::string& path) {
        // Built anew for each request, so a second page depends on the cursor and the state, not
        // on anything the earlier router kept.
        const Router router = build_router(state_);
        return testing::run(router, testing::make_request("GET", "/api/v1/internal" + path,
                                                          {{"X-Kestrune-Local-Token", kTestToken}}));
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(ProjectHistoryRoutesTest, PagesFollowTheCursorWithTheScanBeforeTheEventOfItsInstant) {
    // The full order is event 3, the scan, event 2, event 1. A limit of 2 cuts between the scan
    // and event 2, which share a timestamp, so a cursor holding the time alone would skip or
    // repeat one of them.
    const Response first = get("/project/P/history?limit=2");
    ASSERT_EQ(first.status(), 200) << first.http.body;
    const json page = json::parse(first.http.body);
    ASSERT_EQ(page["items"].size(), 2u);
    EXPECT_EQ(page["items"][0]["kind"], "event");
    EXPECT_EQ(page["items"][0]["event"]["id"], 3);
    EXPECT_EQ(page["items"][0]["event"]["verified"], false);
    EXPECT_EQ(page["items"][1]["kind"], "drift_scan");
    // Both the severity and the counts follow from the single stored finding, which is high.
    EXPECT_EQ(page["items"][1]["scan"]["severity"], "high");
    EXPECT_EQ(page["items"][1]["scan"]["counts"], json::parse(R"({"high":1,"medium":0,"low":0})"));
    // The entries come back in the form they are stored in.
    EXPECT_NE(first.http.body.find(R"("entries":)" + std::string(kStoredEntries) + "}"), std::string::npos);
    // This is the time of the scan, not of the newest item, which is an event one second later.
    EXPECT_EQ(page["last_scanned_at"], "2026-01-01T00:00:01.000Z");
    ASSERT_TRUE(page["next_cursor"].is_string());

    const Response rest = get("/project/P/history?limit=2&cursor=" + page["next_cursor"].get<std::string>());
    ASSERT_EQ(rest.status(), 200) << rest.http.body;
    const json second = json::parse(rest.http.body);
    ASSERT_EQ(second["items"].size(), 2u);
    EXPECT_EQ(second["items"][0]["event"]["id"], 2);
    EXPECT_EQ(second["items"][1]["event"]["id"], 1);
    // This page is full as well, yet nothing follows it. The end is told by the null cursor and
    // not by a short page.
    EXPECT_TRUE(second["next_cursor"].is_null());
    // The whole event record, members in order.
    EXPECT_EQ(rest.http.body.find(R"({"kind":"event","event":{"id":2,"timestamp":"2026-01-01T00:00:01.000Z",)"
                                  R"("entity_type":"project","entity_id":"P","event_type":"update",)"
                                  R"("field_changed":null,"old_value":null,"new_value":null,"actor":"agent",)"
                                  R"("actor_detail":"","snapshot_id":null,"op_id":null,"verified":false}})"),
              rest.http.body.find("{\"kind\":\"event\""));
}

TEST_F(ProjectHistoryRoutesTest, RefusalsAndUnknownProject) {
    // An unusable cursor is refused with its own message and does not fall back to the first page.
    const Response bad_cursor = get("/project/P/history?cursor=eyJ0cyI6IngifQ==");
    EXPECT_EQ(bad_cursor.status(), 400);
    EXPECT_EQ(json::parse(bad_cursor.http.body)["error"]["message"], "invalid history cursor");
    const Response bad_flag = get("/project/P/history?include_scans=yes");
    EXPECT_EQ(bad_flag.status(), 400);
    // rfind from position 0 tests for a prefix, so the detail after the colon is left open.
    EXPECT_EQ(bad_flag.http.body.rfind("Failed to deserialize query string: ", 0), 0u);
    const Response unknown = get("/project/nope/history");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(json::parse(unknown.http.body)["error"]["message"], "project not found: nope");
    // An empty cursor counts as none and gives the first page. Without scans, the three events
    // remain of the four items.
    const Response empty_cursor = get("/project/P/history?cursor=&include_scans=false");
    ASSERT_EQ(empty_cursor.status(), 200);
    EXPECT_EQ(json::parse(empty_cursor.http.body)["items"].size(), 3u);
}

}  // namespace
}  // namespace kestrune::api
