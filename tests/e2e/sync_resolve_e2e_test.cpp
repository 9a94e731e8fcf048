// Resolving sync conflicts against the real `kestrune --headless`, as the page does: a field's
// losing value written back as one update operation with a page notice, an INTEGER column getting
// its number back, a row deleted through the page recreated from the history the program itself
// kept, a received create kept out by the deletion of the task it named brought back from what the
// conflict holds (the task cleared), an action the conflict does not take refused in words, and
// the badge of the shared project.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/page_events.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

class SyncResolveE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        db_ = open_program_main_db(home_);
        ASSERT_TRUE(db_);
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, task_order) VALUES ('t1', 'PH', 'Theirs', 3), ('t2', 'PH', 'Doomed', 5);"
             "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
             "VALUES ('P', 'cP', 'o1', 'maintainer', 'connected');");
    }

    void exec(const std::string& sql) {
        auto done = db_->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::string text(const std::string& sql) { return first_column_text(*db_, sql); }
    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "",
                        bool capability = true) const {
        const auto headers = page_request_headers(
            app_, {.capability = capability ? capability_ : "", .json_body = !body.empty(), .as_user = true});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    ClientResponse resolve(const std::string& conflict, const std::string& action, bool capability = true) const {
        return page("POST", "/sync/conflicts/" + conflict + "/resolve", json{{"action", action}}.dump(), capability);
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    std::string capability_;
    std::unique_ptr<db::Connection> db_;
};

TEST_F(SyncResolveE2eTest, AMaintainerBringsBackAFieldAValueOfItsTypeAndADeletedRow) {
    // The page deletes t2; the program keeps its row in the version history.
    auto events = open_page_events(app_);
    const auto deleted = page("DELETE", "/task/t2");
    ASSERT_LT(deleted.status, 300) << deleted.body;
    EXPECT_FALSE(event_payloads(read_event_then_quiet(*events, "entities-changed", std::chrono::seconds(1)), "entities-changed").empty()) << "the delete's own notice";
    ASSERT_EQ(text("SELECT COUNT(*) FROM task WHERE id = 't2'"), "0");
    exec("INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, "
         "losing_actor, winning_actor) VALUES "
         "('cname', 'P', 'o:1', 'field', 'task', 't1', 'name', 'Mine', 'Theirs', 'local', 'user'),"
         "('corder', 'P', 'o:2', 'field', 'task', 't1', 'task_order', '42', '3', 'local', 'user'),"
         "('cdel', 'P', 'o:3', 'delete', 'task', 't2', NULL, '{\"name\":\"x\"}', NULL, 'user', 'local');");
    const std::string ops_before = text("SELECT COUNT(*) FROM sync_op");

    const auto refused = resolve("cname", "restore_mine", /*capability=*/false);
    EXPECT_EQ(refused.status, 403) << refused.body;

    const auto restored = resolve("cname", "restore_mine");
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(restored.body, R"({"resolved":true,"op_built":true})");
    EXPECT_EQ(text("SELECT name FROM task WHERE id = 't1'"), "Mine");
    EXPECT_EQ(std::stoi(text("SELECT COUNT(*) FROM sync_op")), std::stoi(ops_before) + 1);
    EXPECT_EQ(text("SELECT kind || ' ' || entity_id || ' ' || (seq IS NULL) FROM sync_op ORDER BY counter DESC LIMIT 1"),
              "update t1 1");
    EXPECT_EQ(json::parse(text("SELECT payload FROM sync_op ORDER BY counter DESC LIMIT 1"))["patch"],
              (json{{"name", "Mine"}}));
    EXPECT_EQ(event_payloads(read_event_then_quiet(*events, "entities-changed", std::chrono::seconds(1)), "entities-changed"),
              (std::vector<std::string>{R"({"project_id":"P","entities":["task"]})"}));

    const auto numbered = resolve("corder", "restore_mine");
    EXPECT_EQ(numbered.body, R"({"resolved":true,"op_built":true})");
    EXPECT_EQ(text("SELECT typeof(task_order) || ' ' || task_order FROM task WHERE id = 't1'"), "integer 42");

    const auto wrong = resolve("cdel", "restore_mine");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body,
              R"x({"error":{"code":"BAD_ACTION","message":"action 'restore_mine' is not valid for a 'delete' conflict (allowed: leave_deleted, restore)"}})x");
    EXPECT_EQ(text("SELECT status FROM sync_conflict WHERE id = 'cdel'"), "pending");

    const auto recreated = resolve("cdel", "restore");
    ASSERT_EQ(recreated.status, 200) << recreated.body;
    EXPECT_EQ(recreated.body, R"({"resolved":true,"op_built":true})");
    EXPECT_EQ(text("SELECT id || ' ' || name || ' ' || task_order || ' ' || phase_id FROM task WHERE id = 't2'"),
              "t2 Doomed 5 PH");
    EXPECT_EQ(text("SELECT kind || ' ' || entity_id FROM sync_op ORDER BY counter DESC LIMIT 1"), "create t2");
    EXPECT_EQ(text("SELECT group_concat(status) FROM sync_conflict WHERE id <> 'cref'"), "resolved,resolved,resolved");

    // A decision another member made for a task the room deleted was settled against the deletion
    // before this device cleared such references: the history never held it, the conflict does.
    exec("INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, "
         "losing_actor, winning_actor) VALUES ('cref', 'P', 'o:4', 'delete', 'decision', 'tgone', NULL, "
         "'{\"row\":{\"id\":\"d9\",\"project_id\":\"P\",\"task_id\":\"tgone\",\"decision\":\"Keep it\",\"rationale\":\"r\","
         "\"alternatives_considered\":\"\",\"made_by\":\"user\",\"created_at\":\"2026-01-02T03:04:05.000Z\"}}', NULL, 'user', 'local');");
    const auto decision = resolve("cref", "restore");
    ASSERT_EQ(decision.status, 200) << decision.body;
    EXPECT_EQ(text("SELECT decision || ' ' || IFNULL(task_id, 'NULL') FROM decision_log WHERE id = 'd9'"), "Keep it NULL");
    EXPECT_EQ(text("SELECT kind || ' ' || entity || ' ' || entity_id FROM sync_op ORDER BY counter DESC LIMIT 1"),
              "create decision d9");
    EXPECT_EQ(text("SELECT status FROM sync_conflict WHERE id = 'cref'"), "resolved");

    // A comment another member wrote on a task the room deleted first: the conflict names the
    // task, which the comment cannot stand without, so restoring brings back both.
    ASSERT_LT(page("DELETE", "/task/t1").status, 300);
    exec("INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, "
         "losing_actor, winning_actor) VALUES ('ccomment', 'P', 'o:5', 'delete', 'task_comment', 't1', NULL, "
         "'{\"row\":{\"id\":\"k9\",\"task_id\":\"t1\",\"author_kind\":\"human\",\"body\":\"On it\","
         "\"created_at\":\"2026-01-02T03:04:05.000Z\"}}', NULL, 'user', 'local');");
    const auto comment = resolve("ccomment", "restore");
    ASSERT_EQ(comment.status, 200) << comment.body;
    EXPECT_EQ(text("SELECT t.name || ' ' || c.body FROM task_comment c JOIN task t ON t.id = c.task_id WHERE c.id = 'k9'"),
              "Mine On it");
    EXPECT_EQ(text("SELECT group_concat(kind || ' ' || entity || ' ' || entity_id, ', ') FROM "
                   "(SELECT * FROM sync_op ORDER BY counter DESC LIMIT 2)"),
              "create task_comment k9, create task t1");
    EXPECT_EQ(text("SELECT status FROM sync_conflict WHERE id = 'ccomment'"), "resolved");

    // Nothing was sent yet (no engine runs): the badge shows the stored "connected" as offline and
    // counts every operation still waiting.
    const auto badge = page("GET", "/sync/status/P");
    ASSERT_EQ(badge.status, 200) << badge.body;
    EXPECT_EQ(badge.body, R"({"status":"offline","last_seq":0,"pending_ops":)" +
                              text("SELECT COUNT(*) FROM sync_op WHERE seq IS NULL") +
                              R"(,"conflict_count":0,"held_ops":0,"held_reason":null,"role_cache":"maintainer","cloud_project_id":"cP","next_retry_at":null,"in_step":false,"out_of_step":[],"offline_reason":null})");
}

}  // namespace
}  // namespace kestrune::e2e
