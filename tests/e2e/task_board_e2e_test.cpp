// The board's task routes against the real `kestrune --headless`: creation order and defaults,
// pages that follow their cursor through tasks a reorder gave one order, a status change that
// moves the active ticket (operation, notice naming the ticket), and the older status names.
#include <cctype>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/query_rows.hpp"
#include "support/page_events.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// Drives the task routes over HTTP on a running program and checks each answer, then reads the
// rows behind it through a database connection of its own. Setup must wait for the boot before it
// fetches the capability and seeds project P and phase PH, because page() sends that capability by
// default and create() files its tasks in PH. Requests go through page(), on which create() and
// walk() build, while text() looks past the API at what was stored. exec() plants rows and a
// trigger that no route would make.
class TaskBoardE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null db_
        // or an empty capability_.
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        db_ = open_program_main_db(home_);
        ASSERT_TRUE(db_);
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'P1', 1)");
    }

    void exec(const std::string& sql) {
        // ASSERT_TRUE returns from this helper alone, which is why it is void. In a test body the
        // caller runs on after a failed batch, with the test already marked failed.
        auto done = db_->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // The first row of a query, its columns joined with '|' (NULL as "-"); "" for no row.
    std::string text(const std::string& sql) {
        // Later rows are dropped without notice. That suits the callers, whose queries are a
        // COUNT(*) or a lookup by id and so give one row at most.
        const auto rows = query_rows(*db_, sql);
        return rows.empty() ? std::string() : rows.front();
    }
    // As the page sends it (with its capability), or with the local token alone.
    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "",
                        bool capability = true) const {
        const auto headers = page_request_headers(app_, {.capability = capability ? capability_ : "", .json_body = true});
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        // EXPECT rather than ASSERT, because the function returns a value. Without an answer the
        // caller gets a default response instead of reading an empty optional.
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    json create(const std::string& name) {
        const auto created = page("POST", "/task", json{{"phase_id", "PH"}, {"name", name}}.dump());
        EXPECT_EQ(created.status, 201) << created.body;
        return created.status == 201 ? json::parse(created.body) : json::object();
    }
    // The task names of every page of the phase, following `next_cursor`.
    std::vector<std::string> walk(int limit) {
        std::vector<std::string> names;
        std::string query = "?limit=" + std::to_string(limit);
        // The bound stops a cursor that does not advance from looping for ever. The names would
        // then repeat, and the caller's comparison of the whole list would fail.
        for (int pages = 0; pages < 20; ++pages) {
            const auto answer = page("GET", "/phase/PH/tasks" + query);
            EXPECT_EQ(answer.status, 200) << answer.body;
            const auto body = json::parse(answer.body);
            for (const auto& task : body["data"]) names.push_back(task["name"]);
            if (!body["has_more"].get<bool>()) break;
            // The cursor is opaque text placed in a query string, so it is encoded: a raw '&' or
            // '+' in it would change what the route reads. The limit has to be sent again with
            // each page.
            query = "?limit=" + std::to_string(limit) + "&after=" + encode(body["next_cursor"].get<std::string>());
        }
        return names;
    }
    static std::string encode(const std::string& text) {
        std::string out;
        // The byte must be unsigned: a negative char is outside what isalnum accepts, and shifting
        // it would give a negative index into kHex.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += '%';
                // High half first, then low half: '|' is 0x7C, so it gives kHex[7] and kHex[12],
                // "%7C".
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    // Order matters: app_ is built from home_, and members are destroyed in reverse, so db_ closes
    // first, then the program ends, and its home goes last.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
    std::string capability_;
};

TEST_F(TaskBoardE2eTest, TasksArePutLastAndPagedWithoutSkippingEqualOrders) {
    const json first = create("one");
    const json second = create("two");
    EXPECT_EQ(first["task_order"], 1);
    EXPECT_EQ(second["task_order"], 2);
    EXPECT_EQ(first["status"], "backlog");
    // The field is a string holding JSON text, not a JSON array, hence the comparison with "[]".
    EXPECT_EQ(first["constraints"], "[]");
    // Pins the shape of the answer: a field added to a task or dropped from it fails here.
    EXPECT_EQ(first.size(), 12u);

    const auto one = json::parse(page("GET", "/phase/PH/tasks?limit=1").body);
    EXPECT_EQ(one["data"].size(), 1u);
    EXPECT_TRUE(one["has_more"].get<bool>());
    ASSERT_TRUE(one["next_cursor"].is_string());
    EXPECT_EQ(walk(1), (std::vector<std::string>{"one", "two"}));

    const json third = create("three");
    // Moves "two" to order 1, beside "one", which keeps its place. A cursor that held the order
    // alone would resume after 1 and skip "two" on pages of one task. The extra braces make
    // "updates" an array of one object.
    const auto reordered = page("PUT", "/phase/PH/tasks/reorder",
                                json{{"updates", {{{"id", second["id"]}, {"task_order", 1}}}}}.dump());
    EXPECT_EQ(reordered.status, 204) << reordered.body;
    EXPECT_EQ(reordered.body, "");
    EXPECT_EQ(walk(1), (std::vector<std::string>{"one", "two", "three"})) << "both tasks of order 1 are listed";

    // Zero is the first value under the allowed range, which starts at 1.
    const auto low = page("PUT", "/phase/PH/tasks/reorder",
                          json{{"updates", {{{"id", third["id"]}, {"task_order", 0}}}}}.dump());
    EXPECT_EQ(low.status, 400);
    EXPECT_EQ(json::parse(low.body)["error"]["message"], "task_order must be >= 1");
}

TEST_F(TaskBoardE2eTest, StartingATaskMakesItTheActiveTicket) {
    const json task = create("one");
    const std::string id = task["id"];
    // The stream is opened before the change, since a notice sent earlier would have no listener
    // here.
    auto events = open_page_events(app_);
    const auto started = page("PUT", "/task/" + id, R"({"status":"in_progress"})");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(json::parse(started.body)["status"], "in_progress");
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), id);
    // Creating the task is not an 'update', so the one row counted is the status change.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE entity = 'task' AND kind = 'update' AND entity_id = '" + id + "'"),
              "1");
    const std::string seen = read_event_then_quiet(*events, "entities-changed", std::chrono::seconds(1));
    EXPECT_NE(seen.find(R"(data: {"project_id":"P","entities":["task","active_ticket"]})"), std::string::npos) << seen;

    // "complete" is an older name: it is accepted and stored as "done". Finishing the active
    // ticket also clears the project's pointer, and text() shows that NULL as "-".
    const auto finished = page("PUT", "/task/" + id, R"({"status":"complete"})");
    ASSERT_EQ(finished.status, 200) << finished.body;
    EXPECT_EQ(text("SELECT status FROM task WHERE id = '" + id + "'"), "done");
    EXPECT_EQ(text("SELECT active_task_id FROM project WHERE id = 'P'"), "-");
}

TEST_F(TaskBoardE2eTest, RefusalsAnswerTheirErrors) {
    const json task = create("one");
    const std::string id = task["id"];
    struct Case {
        const char* name;
        std::string method, path, body;
        int status;
        std::string message;
    };
    // Two cases carry two mistakes and so fix the order of the checks: an unknown phase or task
    // answers 404 although its status is bad as well. The long name has 256 bytes, one over the
    // limit.
    const Case cases[] = {
        {"empty name", "POST", "/task", R"({"phase_id":"PH","name":""})", 400, "name must not be empty"},
        {"long name", "POST", "/task", json{{"phase_id", "PH"}, {"name", std::string(256, 'n')}}.dump(), 400,
         "name exceeds maximum size of 255 bytes"},
        {"unknown phase", "POST", "/task", R"({"phase_id":"nope","name":"x","status":"Bad"})", 404,
         "phase not found: nope"},
        {"bad status", "PUT", "/task/" + id, R"({"status":"Done"})", 400,
         "invalid task status 'Done': must be backlog, pending, in_progress, review, or done"},
        {"unknown task", "PUT", "/task/nope", R"({"status":"Done"})", 404, "task not found: nope"},
        {"empty assignee", "PUT", "/task/" + id, R"({"assignee_user_id":""})", 400,
         "assignee_user_id must not be empty"},
        {"task of another phase", "PUT", "/phase/PH/tasks/reorder", R"({"updates":[{"id":"nope","task_order":1}]})",
         404, "reorder_tasks: task not found in phase: nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = page(c.method, c.path, c.body);
        EXPECT_EQ(refused.status, c.status) << refused.body;
        // A success may have an empty body, on which json::parse would throw and end the test
        // before the remaining cases ran.
        if (refused.status >= 400) {
            EXPECT_EQ(json::parse(refused.body)["error"]["message"], c.message);
        }
    }
    // The one task is the one created above: no refused POST left a row.
    EXPECT_EQ(text("SELECT COUNT(*) FROM task"), "1");

    // The body holds a JSON escape for a newline. The two lines become the two entries of a JSON
    // array kept as text, while an empty string stays empty and does not become "[]".
    const auto normalized = page("PUT", "/task/" + id, "{\"constraints\":\"a\\nb\",\"context_dependencies\":\"\"}");
    ASSERT_EQ(normalized.status, 200) << normalized.body;
    EXPECT_EQ(json::parse(normalized.body)["constraints"], R"(["a","b"])");
    EXPECT_EQ(json::parse(normalized.body)["context_dependencies"], "");

    EXPECT_EQ(page("GET", "/task/" + id).status, 200);
    // The 204 on the next line also shows that this refused deletion left the task in place.
    EXPECT_EQ(page("DELETE", "/task/" + id, "", false).status, 403) << "a deletion is the developer's act";
    EXPECT_EQ(page("DELETE", "/task/" + id).status, 204);
    EXPECT_EQ(page("DELETE", "/task/" + id).status, 404);
}

// The sync engine writes on a connection of its own, so a room operation may delete a task between
// a route's read of it and the write that names it. A trigger plays that delete at the moment of
// the comment's insert: the answer is the 404 of a task that is not there, not a 500 of the
// database's constraint, and nothing of the comment stays.
TEST_F(TaskBoardE2eTest, AWriteRacingTheDeletionOfTheRowItNamesAnswersNotFound) {
    const std::string id = create("one")["id"];
    // The trigger is stored in the database file, so it fires for the program's connection too. It
    // runs at the insert, after the route has read the task, and leaves the new comment naming a
    // missing row.
    exec("CREATE TRIGGER remote_delete_meanwhile BEFORE INSERT ON task_comment "
         "BEGIN DELETE FROM task WHERE id = NEW.task_id; END;");
    const auto raced = page("POST", "/task/" + id + "/comments", R"({"body":"late"})");
    EXPECT_EQ(raced.status, 404) << raced.body;
    EXPECT_EQ(json::parse(raced.body)["error"]["message"], "a row this change refers to is not there") << raced.body;
    EXPECT_EQ(text("SELECT COUNT(*) FROM task_comment"), "0");
    // An operation left here would announce a comment that does not exist.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op WHERE entity = 'task_comment'"), "0");
}

}  // namespace
}  // namespace kestrune::e2e
