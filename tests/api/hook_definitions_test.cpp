// The hook definition routes of both sets through the real router: the answers' forms, the
// page-only writes, refusals of unreadable requests, roles of a shared project and the MCP scope.
#include "api/handlers/hook_definitions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kHookTokenP(64, 'a');
const std::string kHookTokenQ(64, 'b');
const std::string kHookCapability(64, 'c');
constexpr const char* kHookInternal = "/api/v1/internal";

class HookDefinitionRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES "
            "('P', 'Project', 'goal', '" + kHookTokenP + "'), ('Q', 'Other', 'goal', '" + kHookTokenQ + "');");
        router_ = build_router(state_);
    }

    static Headers page(bool capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}, {"Content-Type", "application/json"}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", kHookCapability);
        return headers;
    }
    Response send(const std::string& method, const std::string& target, Headers headers, std::string body = {}) {
        return testing::run(router_, testing::make_request(method, target, std::move(headers)), std::move(body));
    }
    Response internal(const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, kHookInternal + path, page(), std::move(body));
    }
    Response mcp(const std::string& token, const std::string& path) {
        return send("GET", "/api/v1/mcp" + path, {{"X-Kestrune-Project-Token", token}});
    }
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    std::string create(const std::string& project, const std::string& name, const std::string& event = "stop") {
        Response created = internal("POST", "/hook",
                                    nlohmann::json{{"project_id", project}, {"name", name}, {"trigger_event", event},
                                                   {"action", "echo hi"}}
                                        .dump());
        EXPECT_EQ(created.status(), 201) << created.http.body;
        return nlohmann::json::parse(created.http.body).value("id", "");
    }
    static std::string error_body(const std::string& code, const std::string& message) {
        return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(HookDefinitionRoutesTest, WritesAnswerTheRecordOrNothing) {
    Response created = internal("POST", "/hook", R"({"project_id":"P","name":"n","trigger_event":"stop","action":"echo hi"})");
    ASSERT_EQ(created.status(), 201);
    EXPECT_EQ(*created.http.headers.find("content-type"), "application/json");
    const auto hook = nlohmann::ordered_json::parse(created.http.body);
    std::vector<std::string> members;
    for (const auto& [key, _] : hook.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "project_id", "name", "trigger_event", "tool_filter", "action",
                                                 "drift_threshold", "fail_mode", "priority", "active", "system_origin",
                                                 "install_targets", "created_at"}));
    const std::string id = hook["id"];
    EXPECT_EQ(created.http.body,
              R"({"id":")" + id + R"(","project_id":"P","name":"n","trigger_event":"stop","tool_filter":null,)"
              R"("action":"echo hi","drift_threshold":"medium","fail_mode":"open","priority":0,"active":true,)"
              R"("system_origin":false,"install_targets":[],"created_at":")" + hook["created_at"].get<std::string>() + R"("})");

    Response updated = internal("PUT", "/hook/" + id, R"({"priority":7,"install_targets":["codex"]})");
    ASSERT_EQ(updated.status(), 200) << updated.http.body;
    EXPECT_EQ(nlohmann::json::parse(updated.http.body)["priority"], 7);
    EXPECT_EQ(nlohmann::json::parse(updated.http.body)["install_targets"], nlohmann::json::array({"codex"}));

    Response removed = internal("DELETE", "/hook/" + id);
    EXPECT_EQ(removed.status(), 204);
    EXPECT_EQ(removed.http.body, "");
    EXPECT_EQ(removed.http.headers.find("content-type"), nullptr);
    Response again = internal("DELETE", "/hook/" + id);
    EXPECT_EQ(again.status(), 404);
    EXPECT_EQ(again.http.body, error_body("NOT_FOUND", "hook not found: " + id));
}

TEST_F(HookDefinitionRoutesTest, RefusalsComeBeforeAnythingIsWritten) {
    const std::string id = create("P", "kept");
    struct Case {
        const char* name;
        std::string method, path;
        Headers headers;
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"write without the capability", "POST", "/hook", page(false), R"({"project_id":"P","name":"n","trigger_event":"stop","action":"a"})", 403, ""},
        {"delete without the capability", "DELETE", "/hook/" + id, page(false), "", 403, ""},
        {"line feed in the action", "POST", "/hook", page(),
         R"({"project_id":"P","name":"n","trigger_event":"stop","action":"echo hi\nrm -rf /"})", 400,
         error_body("VALIDATION_ERROR", "action contains control character (U+000A) at byte 7; only tab is allowed")},
        {"capitalised install target", "PUT", "/hook/" + id, page(), R"({"name":"renamed","install_targets":["Codex"]})", 400,
         error_body("VALIDATION_ERROR", "invalid install_targets entry: Codex")},
        {"unknown project", "POST", "/hook", page(), R"({"project_id":"nope","name":"n","trigger_event":"stop","action":"a"})", 404,
         error_body("NOT_FOUND", "project not found: nope")},
        {"body that is not JSON", "PUT", "/hook/" + id, page(), "name=x", 400, ""},
        {"unknown hook", "PUT", "/hook/nope", page(), "{}", 404, error_body("NOT_FOUND", "hook not found: nope")},
        {"id that is no UTF-8", "DELETE", "/hook/%FF", page(), "", 400, "Invalid URL: Invalid UTF-8 in `id`"},
        {"limit that is no number", "GET", "/project/P/hooks?limit=many", page(false), "", 400,
         "Failed to deserialize query string: invalid digit found in string"},
        {"event lookup without its event", "GET", "/hooks?project_id=P", page(false), "", 400,
         "Failed to deserialize query string: missing field `trigger_event`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response response = send(c.method, kHookInternal + c.path, c.headers, c.body);
        EXPECT_EQ(response.status(), c.status);
        if (!c.answer.empty()) {
            EXPECT_EQ(response.http.body, c.answer);
        }
    }
    Response listed = send("GET", std::string(kHookInternal) + "/project/P/hooks", page(false));
    ASSERT_EQ(listed.status(), 200) << "reading needs only the local token";
    const auto data = nlohmann::json::parse(listed.http.body)["data"];
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["name"], "kept");
    EXPECT_EQ(data[0]["install_targets"], nlohmann::json::array());
}

TEST_F(HookDefinitionRoutesTest, SharedProjectRolesRefuseWrites) {
    const std::string id = create("P", "n");
    struct Case {
        const char* role;
        std::string method, path, body;
        const char* code;
        const char* what;  // named in the message
    };
    const Case cases[] = {
        {"viewer", "PUT", "/hook/" + id, R"({"name":"m"})", "PROJECT_READ_ONLY", "view-only"},
        {"editor", "POST", "/hook", R"({"project_id":"P","name":"x","trigger_event":"stop","action":"a"})",
         "PROJECT_MAINTAINER_ONLY", "hook create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        exec("DELETE FROM sync_state; INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
             "VALUES ('P', 'cloud', 'org', '" + std::string(c.role) + "', 'connected')");
        Response refused = internal(c.method, c.path, c.body);
        EXPECT_EQ(refused.status(), 403);
        const auto error = nlohmann::json::parse(refused.http.body)["error"];
        EXPECT_EQ(error["code"], c.code);
        EXPECT_NE(error["message"].get<std::string>().find(c.what), std::string::npos) << error;
    }
    Response listed = internal("GET", "/project/P/hooks");
    ASSERT_EQ(listed.status(), 200);
    EXPECT_EQ(nlohmann::json::parse(listed.http.body)["data"][0]["name"], "n");
}

TEST_F(HookDefinitionRoutesTest, McpRoutesServeTheTokensProject) {
    const std::string p_stop = create("P", "p-stop");
    create("P", "p-prompt", "user_prompt_submit");
    const std::string q_stop = create("Q", "q-stop");

    for (const char* query : {"?trigger_event=stop", "?trigger_event=stop&project_id=P"}) {
        SCOPED_TRACE(query);
        Response own = mcp(kHookTokenP, std::string("/hooks") + query);
        ASSERT_EQ(own.status(), 200);
        const auto hooks = nlohmann::json::parse(own.http.body);
        ASSERT_EQ(hooks.size(), 1u);
        EXPECT_EQ(hooks[0]["id"], p_stop);
    }
    Response other = mcp(kHookTokenQ, "/hooks?trigger_event=stop&project_id=P");
    EXPECT_EQ(other.status(), 403);
    EXPECT_EQ(other.http.body, error_body("FORBIDDEN", "project token does not match requested project"));

    Response page = mcp(kHookTokenQ, "/project/hooks");
    ASSERT_EQ(page.status(), 200);
    EXPECT_EQ(page.http.body.substr(0, 9), R"({"data":[)");
    const auto listed = nlohmann::json::parse(page.http.body);
    ASSERT_EQ(listed["data"].size(), 1u);
    EXPECT_EQ(listed["data"][0]["id"], q_stop);
    EXPECT_EQ(listed["next_cursor"], nullptr);
    EXPECT_EQ(listed["has_more"], false);

    Response internal_lookup = internal("GET", "/hooks?project_id=P&trigger_event=Stop");
    EXPECT_EQ(internal_lookup.status(), 200);
    EXPECT_EQ(internal_lookup.http.body, "[]") << "events compare exactly";
}

}  // namespace
}  // namespace kestrune::api::handlers
