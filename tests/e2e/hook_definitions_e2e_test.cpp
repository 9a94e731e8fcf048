// Hook definitions against the real `kestrune --headless`, as the page and an agent use them: the
// record and the operations each write leaves, one page event per burst of writes, the roles of a
// shared project, and MCP pages through hooks made in the same millisecond.
#include <array>
#include <set>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/page_events.hpp"
#include "support/capability_refusal.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;

// 64 letters e. SetUp stores it as the project's mcp_token and the MCP test sends it back in the
// X-Kestrune-Project-Token header, so both sides must use this one constant.
const std::string kHookProjectToken(64, 'e');

// Tests write through HTTP as the page does and check the result through db_, a second connection
// to the running program's database. SetUp's order matters: the capability is fetched from the
// program, so it must have booted first. After that, page() and burst() can send authorised writes
// for project P.
class HookDefinitionsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());
        db_ = open_program_main_db(home_);
        ASSERT_TRUE(db_);
        // The id P is the one create_body names and the one expected in the page events.
        exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" + kHookProjectToken + "')");
    }

    // A failed ASSERT leaves only this helper: the calling test records the failure but carries on
    // with its next statement.
    void exec(const std::string& sql) {
        auto done = db_->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::string text(const std::string& sql) { return first_column_text(*db_, sql); }

    std::map<std::string, std::string> page_headers(bool capability = true) const {
        return page_request_headers(app_, {.capability = capability ? capability_ : "", .json_body = true});
    }
    // Because it returns a value, it can only use EXPECT here. A missing answer comes back as a
    // default ClientResponse, so the caller's own status check still runs.
    ClientResponse page(const std::string& method, const std::string& path, const std::string& body = "",
                        bool capability = true) const {
        auto answer = app_.request(method, "/api/v1/internal" + path, page_headers(capability), body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    // Several page writes sent at once on one connection (method, path, body), answered in order.
    std::vector<ClientResponse> burst(const std::vector<std::array<std::string, 3>>& writes) const {
        auto client = app_.connect();
        std::string raw;
        for (const auto& [method, path, body] : writes) {
            // The requests are joined into one string, so the second is already sent when the
            // first is answered. Content-Length tells the server where one body ends and the next
            // request line begins, so it must be the exact byte count.
            raw += method + " /api/v1/internal" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
            for (const auto& [name, value] : page_headers()) raw += name + ": " + value + "\r\n";
            raw += "\r\n" + body;
        }
        std::vector<ClientResponse> answers;
        // A failed send or a missing response gives fewer answers than writes, so callers must
        // check the size before indexing.
        if (!client->send_all(raw)) return answers;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            auto answer = client->read_response();
            if (!answer) break;
            answers.push_back(std::move(*answer));
        }
        return answers;
    }
    // Fields such as drift_threshold and fail_mode are left out so that the program's defaults
    // apply. dump() escapes control characters, so an action with a line feed is still valid JSON
    // and reaches the check on the field itself.
    static std::string create_body(const std::string& name, const std::string& action = "echo hi") {
        return json{{"project_id", "P"}, {"name", name}, {"trigger_event", "stop"}, {"action", action}}.dump();
    }


    // Members are built in this order and destroyed in reverse: app_ needs home_ to exist, and db_
    // closes before the program and its home go.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    // A burst's writes may lie further apart than the page's 30 ms window on a busy machine (two
    // commits each waiting on a loaded disk's sync): a second's window keeps a burst one burst.
    static constexpr std::chrono::milliseconds kEventsWindow{1000};
    RunningProgram app_{home_, ProgramOptions::with_env({{"KESTRUNE_ENTITIES_WINDOW_MS",
                                                          std::to_string(kEventsWindow.count())}})};
    // After a burst's event, quiet for longer than a window: a second event would have arrived by then.
    static std::string events_of_burst(BlockingHttpClient& events) {
        // With the 1000 ms window this is 1500 ms of quiet.
        return read_event_then_quiet(events, "entities-changed", kEventsWindow * 3 / 2);
    }
    std::string capability_;
    std::unique_ptr<db::Connection> db_;
};

TEST_F(HookDefinitionsE2eTest, WritesLeaveTheirOperationsAndOnePageEventPerBurst) {
    // Opened before the first write, so that the create's event cannot be missed.
    auto events = open_page_events(app_);
    const auto created = page("POST", "/hook", create_body("n"));
    ASSERT_EQ(created.status, 201) << created.body;
    const auto hook = json::parse(created.body);
    EXPECT_EQ(hook.size(), 13u);
    EXPECT_EQ(hook["drift_threshold"], "medium");
    EXPECT_EQ(hook["fail_mode"], "open");
    EXPECT_EQ(hook["install_targets"], json::array());
    const std::string id = hook["id"];
    // Operation ids are the device id, a colon and a counter. In this test the create is 1, the
    // two updates are 2 and 3, and the delete is 4; another write in between would shift the later
    // numbers.
    const std::string device = text("SELECT device_id FROM device");
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(text("SELECT kind || '|' || (seq IS NULL) || '|' || entity_id FROM sync_op WHERE op_id = '" + device + ":1'"),
              "create|1|" + id);
    const std::string create_payload = text("SELECT payload FROM sync_op WHERE op_id = '" + device + ":1'");
    // nlohmann's json keeps object members sorted, so parsing and dumping again gives the same
    // text only if the stored payload was already compact and sorted.
    EXPECT_EQ(json::parse(create_payload).dump(), create_payload) << "compact, members in sorted order";
    EXPECT_EQ(json::parse(create_payload)["row"]["name"], "n");
    // Reading this event also uses it up, so the next read sees only what the two updates cause.
    EXPECT_EQ(event_payloads(events_of_burst(*events), "entities-changed"),
              (std::vector<std::string>{R"({"project_id":"P","entities":["hook"]})"}));

    // Two changes at once: one event for both.
    const auto updated = burst({{"PUT", "/hook/" + id, R"({"name":"renamed"})"}, {"PUT", "/hook/" + id, R"({"priority":3})"}});
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated[0].status, 200) << updated[0].body;
    EXPECT_EQ(json::parse(updated[1].body)["priority"], 3);
    EXPECT_EQ(event_payloads(events_of_burst(*events), "entities-changed"),
              (std::vector<std::string>{R"({"project_id":"P","entities":["hook"]})"}));
    const auto update_payload = json::parse(text("SELECT payload FROM sync_op WHERE op_id = '" + device + ":2'"));
    // The patch holds just the changed field and the base holds the value it replaced, n before
    // renamed. The size check below rules out a third member.
    EXPECT_EQ(update_payload["patch"], (json{{"name", "renamed"}}));
    EXPECT_EQ(update_payload["base"]["name"], "n");
    EXPECT_EQ(update_payload.size(), 2u);

    const auto removed = page("DELETE", "/hook/" + id);
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(removed.body, "");
    EXPECT_EQ(removed.header("content-type"), std::nullopt);
    EXPECT_EQ(text("SELECT kind FROM sync_op WHERE op_id = '" + device + ":4'"), "delete");
}

TEST_F(HookDefinitionsE2eTest, RefusedWritesLeaveNoTrace) {
    const auto kept = page("POST", "/hook", create_body("kept"));
    ASSERT_EQ(kept.status, 201);
    const std::string id = json::parse(kept.body)["id"];
    // Taken after the one accepted create, this is the value the counter must still have after
    // every refused case.
    const std::string counter = text("SELECT counter FROM device");

    struct Case {
        const char* name;
        std::string setup;  // SQL before the request
        std::string method, path, body;
        bool capability;
        int status;
        std::string code, message;  // of the JSON error, when there is one
    };
    // Unfinished SQL: a case appends the role and status. The DELETE clears the previous case's
    // row, and since the sharing stays in place afterwards, the cases that need an unshared
    // project come first.
    const std::string share = "DELETE FROM sync_state; INSERT INTO sync_state (project_id, cloud_project_id, org_id, "
                              "role_cache, status) VALUES ('P', 'cloud', 'org', ";
    // In the line feed case, "echo hi" fills bytes 0 to 6, which puts the line feed at byte 7.
    const Case cases[] = {
        {"without the capability", "", "POST", "/hook", create_body("x"), false, 403, "FORBIDDEN",
         std::string(api::kUiCapabilityRefused)},
        {"line feed after seven characters", "", "POST", "/hook", create_body("x", "echo hi\n"), true, 400,
         "VALIDATION_ERROR", "action contains control character (U+000A) at byte 7; only tab is allowed"},
        {"capitalised install target", "", "PUT", "/hook/" + id, R"({"install_targets":["Codex"]})", true, 400,
         "VALIDATION_ERROR", "invalid install_targets entry: Codex"},
        {"a viewer's update", share + "'viewer', 'connected')", "PUT", "/hook/" + id, R"({"name":"m"})", true, 403,
         "PROJECT_READ_ONLY", ""},
        {"an editor's create", share + "'editor', 'connected')", "POST", "/hook", create_body("x"), true, 403,
         "PROJECT_MAINTAINER_ONLY", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setup.empty()) exec(c.setup);
        const auto refused = page(c.method, c.path, c.body, c.capability);
        EXPECT_EQ(refused.status, c.status) << refused.body;
        if (!c.code.empty()) {
            const auto error = json::parse(refused.body)["error"];
            EXPECT_EQ(error["code"], c.code);
            // The two role cases leave the message empty, so only their status and code are
            // compared.
            if (!c.message.empty()) {
                EXPECT_EQ(error["message"], c.message);
            }
        }
        EXPECT_EQ(text("SELECT counter FROM device"), counter) << "the device counter did not move";
        // The single operation is the create of the kept hook.
        EXPECT_EQ(text("SELECT COUNT(*) FROM sync_op"), "1");
        EXPECT_EQ(text("SELECT name || ' ' || install_targets FROM hook"), "kept []");
    }
}

TEST_F(HookDefinitionsE2eTest, McpPagesWalkThroughHooksOfOneMillisecond) {
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(page("POST", "/hook", create_body(name)).status, 201);
    // With equal times, created_at alone cannot tell the hooks apart, so a cursor built only on it
    // would repeat or skip some.
    exec("UPDATE hook SET created_at = '2030-01-01T00:00:00.000Z'");

    std::set<std::string> names;
    std::string after;
    // Three hooks at one per page need three pages. The limit of five ends the walk even if the
    // cursor never reaches the end.
    for (int pages = 0; pages < 5; ++pages) {
        auto answer = app_.request("GET", "/api/v1/mcp/project/hooks?limit=1" + (after.empty() ? "" : "&after=" + after),
                                   {{"X-Kestrune-Project-Token", kHookProjectToken}});
        ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
        const auto listed = json::parse(answer->body);
        ASSERT_EQ(listed["data"].size(), 1u);
        names.insert(listed["data"][0]["name"].get<std::string>());
        if (!listed["has_more"].get<bool>()) {
            EXPECT_EQ(listed["next_cursor"], nullptr);
            break;
        }
        after = listed["next_cursor"].get<std::string>();
    }
    // Repeats collapse in the set, so a walk that returned one hook twice and missed another fails
    // here. The order of the pages is not checked.
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace kestrune::e2e
