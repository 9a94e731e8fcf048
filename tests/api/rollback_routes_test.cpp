// POST /version/rollback through the real router: the page's rollback restores the plan, answers
// the snapshot id, records one restore event per project and tells the page about every project
// that existed before or after; the refusals change nothing and tell nobody.
#include <chrono>
#include <mutex>

#include "api/plan_routes_fixture.hpp"
#include "core/worker.hpp"
#include "services/snapshots/plan_snapshot.hpp"
#include "support/eventually.hpp"
#include "support/page_notices.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::api::testing {
namespace {

using namespace std::chrono_literals;

// Each test stores a snapshot of this plan, changes the main database and posts a rollback to that
// snapshot. The outcome is then read in up to four places: the answer, the main database's rows,
// the restore events in the version database and the notices recorded for the page. The snapshot
// has to come before change_the_plan, since its content is what the rollback brings back. Projects
// P and Q come from the base fixture, and the plan belongs to P alone.
constexpr const char* kPlan =
    "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'P', 'Build', 1);"
    "INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', 'ph1', 'First', 1);"
    "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
    "('n1', 'P', 'Storage', 'rule', 'project', 'zebracrossing storage'),"
    "('n2', 'P', 'Api', 'spec', 'project', 'api notes');";

class RollbackRoutesTest : public PlanRoutesTest {
protected:
    // The base runs first because exec and the recorder work on the state it prepares. The
    // recorder starts last, after the plan's own inserts.
    void SetUp() override {
        PlanRoutesTest::SetUp();
        exec(kPlan);
        notices_.emplace(*state_->entity_events);
    }
    // Ends the recorder while state_, whose entity_events it was built on, still stands.
    void TearDown() override { notices_.reset(); }

    // Holds the main database and then the version database while storing, and lets go of both on
    // return so the route can take them. On failure it records the error and returns -1, because
    // ASSERT cannot be used in a function that returns a value.
    std::int64_t take_snapshot() {
        auto main = db::db_lock_guard(*state_->db, "test::snapshot");
        auto version = state_->version_db->lock();
        auto id = services::snapshots::store_plan_snapshot(*main.guard, ***version, "milestone", std::string("test"));
        EXPECT_TRUE(id) << id.error();
        return id ? *id : -1;
    }
    Response rollback(const std::string& body, bool capability = true) {
        return send("POST", "/api/v1/internal/version/rollback", page(capability), body);
    }
    // Gives entity@snapshot texts in the order the events were logged. The filter includes the
    // actor and its detail, so an event logged under another actor counts as missing. A failed
    // step ends the loop just as the last row does.
    std::vector<std::string> restore_events() {
        std::vector<std::string> out;
        auto held = state_->version_db->lock();
        auto stmt = (**held)->prepare(
            "SELECT entity_id, snapshot_id FROM spec_event WHERE event_type = 'restore' AND actor = 'system' "
            "AND actor_detail = 'rollback' AND entity_type = 'project' ORDER BY id");
        for (auto row = stmt->step(); row && *row; row = stmt->step()) {
            out.push_back(stmt->column_text(0) + "@" + stmt->column_text(1));
        }
        return out;
    }
    void version_exec(const std::string& sql) {
        auto held = state_->version_db->lock();
        ASSERT_TRUE((**held)->execute_batch(sql));
    }
    // The node changes of the issue: one content changed, one node created, one deleted.
    void change_the_plan() {
        // Covers the three things a rollback has to undo: n1 must be rewritten, n3 removed and n2
        // inserted again.
        exec("UPDATE context_node SET content = 'overwritten words' WHERE id = 'n1';"
             "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
             "('n3', 'P', 'New', 'rule', 'project', 'brand new');"
             "DELETE FROM context_node WHERE id = 'n2';");
    }
    // After a refusal: the changed plan still stands.
    void expect_plan_unchanged() {
        // The overwritten content of n1 is what tells the changed plan from the snapshot's.
        EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id = 'n1' AND content = 'overwritten words'"), 1);
        EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id IN ('n2', 'n3')"), 1);
    }
    // The whole text is compared, so the order of the entities matters as well.
    std::string notice(const std::string& project) {
        return R"(entities-changed {"project_id":")" + project + R"(","entities":["phase","task","active_ticket"]})";
    }

    // Optional because it can be built only once state_ exists, and has to end in TearDown.
    std::optional<kestrune::testing::PageNotices> notices_;
};

TEST_F(RollbackRoutesTest, RestoresThePlanAnswersTheIdAndTellsThePageOfEveryProjectBeforeAndAfter) {
    const std::int64_t snapshot = take_snapshot();
    change_the_plan();
    // Created after the snapshot, so the rollback deletes it: a project that exists before but not
    // after.
    exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('R', 'Later', '', 'tokR');");

    const Response done = rollback(R"({"snapshot_id":)" + std::to_string(snapshot) + R"(,"note":"ignored"})");
    ASSERT_EQ(done.status(), 200) << done.http.body;
    EXPECT_EQ(done.http.body, R"({"snapshot_id":)" + std::to_string(snapshot) + R"(,"status":"restored"})");

    EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id = 'n1' AND content = 'zebracrossing storage'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id = 'n2'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id = 'n3'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM project WHERE id = 'R'"), 0);
    // The search has to follow the restored rows: the old word finds n1 once and the overwritten
    // word finds nothing.
    const Response found = internal("GET", "/search?q=zebracrossing&project_id=P");
    ASSERT_EQ(found.status(), 200) << found.http.body;
    ASSERT_EQ(json_of(found).size(), 1u) << found.http.body;
    EXPECT_EQ(json_of(found)[0]["entity_id"], "n1");
    EXPECT_EQ(internal("GET", "/search?q=overwritten&project_id=P").http.body, "[]");

    const std::string id = std::to_string(snapshot);
    // R gets no event, as it is gone once the plan is restored.
    EXPECT_EQ(restore_events(), (std::vector<std::string>{"P@" + id, "Q@" + id}));
    // Notices may arrive after the answer, so the test waits for three before comparing their
    // texts and order.
    kestrune::testing::eventually([&] { return notices_->seen().size() >= 3; });
    // P and Q once each, and R, which the rollback deleted.
    EXPECT_EQ(notices_->seen(), (std::vector<std::string>{notice("P"), notice("Q"), notice("R")}));
}

TEST_F(RollbackRoutesTest, RefusalsChangeNothingAndTellNobody) {
    const std::int64_t snapshot = take_snapshot();
    change_the_plan();
    const std::string body = R"({"snapshot_id":)" + std::to_string(snapshot) + "}";

    const Response unknown = rollback(R"({"snapshot_id":999})");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, error_body("NOT_FOUND", "snapshot not found: 999"));

    // The same body would name a real snapshot, so only the missing capability can refuse it.
    const Response agent = rollback(body, false);
    EXPECT_EQ(agent.status(), 403);

    // A number in quotes is refused for its type with 422, not looked up and answered with 404.
    const Response quoted = rollback(R"({"snapshot_id":"5"})");
    EXPECT_EQ(quoted.status(), 422) << quoted.http.body;

    // This row makes P a shared project. It is added only now, so the refusals above cannot be due
    // to it.
    exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('P', 'cloud-P', 'org');");
    const Response shared = rollback(body);
    EXPECT_EQ(shared.status(), 409);
    EXPECT_EQ(shared.http.body, error_body("CONFLICT", "rollback would change shared project P"));

    expect_plan_unchanged();
    EXPECT_TRUE(restore_events().empty());
    // An absence cannot be polled for, so this waits a fixed three windows.
    std::this_thread::sleep_for(3 * sync::kEntitiesChangedWindow);  // time for a notice that must not come
    EXPECT_TRUE(notices_->seen().empty());
}

TEST_F(RollbackRoutesTest, AFailedRestoreEventAfterTheCommitStillTellsThePage) {
    const std::int64_t snapshot = take_snapshot();
    change_the_plan();
    // The trigger aborts the insert for Q alone, so the event for P, logged first, goes through. A
    // TEMP trigger exists only on the connection that created it, so the route has to log through
    // this same one.
    version_exec("CREATE TEMP TRIGGER refuse_q BEFORE INSERT ON spec_event WHEN NEW.entity_id = 'Q' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    const Response failed = rollback(R"({"snapshot_id":)" + std::to_string(snapshot) + "}");
    EXPECT_EQ(failed.status(), 500);
    EXPECT_EQ(failed.http.body,
              error_body("INTERNAL_ERROR", "constraint violation logging event: project/restore/system"));
    // The answer is a 500, yet the plan is already restored: the failed event does not undo it.
    EXPECT_EQ(count("SELECT count(*) FROM context_node WHERE id = 'n1' AND content = 'zebracrossing storage'"), 1);
    EXPECT_EQ(restore_events(), (std::vector<std::string>{"P@" + std::to_string(snapshot)}));
    // Q is announced even though its event was refused, since its page data may have changed all
    // the same.
    kestrune::testing::eventually([&] { return notices_->seen().size() >= 2; });
    EXPECT_EQ(notices_->seen(), (std::vector<std::string>{notice("P"), notice("Q")}));
}

}  // namespace
}  // namespace kestrune::api::testing
