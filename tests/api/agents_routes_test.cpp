// The agents, adapter and agent-map routes of the internal set through the real router, with fake
// integrations behind the agents service: the answers' exact forms and the refusals before any work.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "integrations/agent_integrations.hpp"
#include "services/agents/agents_service.hpp"
#include "services/projects/active_project.hpp"
#include "support/fake_agent_integration.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using integrations::AgentKind;
using testing::kTestToken;
using nlohmann::json;

// The fixture holds one project, P, whose repository path is a real folder, and an agents service
// whose integrations are fakes for Claude Code, Cursor and Gemini. Tests send requests through
// call and use adapter to see what was really stored, so a correct answer over a wrong row still
// fails.
class AgentsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'g', 'tok');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" +
            root_.string() + "');");
        // The table must be filled before it is moved into the service. claude_ is shared between
        // the table and the fixture, so a test can change that fake's behaviour after the service
        // exists; the Cursor and Gemini fakes are not kept by the fixture.
        integrations::AgentIntegrations table;
        table.add(claude_);
        for (AgentKind kind : {AgentKind::Cursor, AgentKind::Gemini}) {
            table.add(std::make_shared<kestrune::testing::FakeAgentIntegration>(kind));
        }
        state_->agents = std::make_shared<services::agents::AgentsService>(state_->db, nullptr, std::move(table));
        state_->mcp_http_port.store(4000);
    }

    // Builds a router for each request over the shared state, so database changes carry over from
    // one call to the next. Sends both the local token and the page's UI capability, so a refusal
    // seen in these tests comes from the request's content and not from missing rights.
    Response call(std::string method, std::string path, std::string body = {}) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken},
                                                                    {"X-Kestrune-UI-Capability", state_->ui_capability}};
        // A request without a body, such as the GETs, goes out with no Content-Type header.
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    // Reads the column straight from the database instead of through the adapter-config route. P
    // must exist and the value must be text: the result is unwrapped unchecked, and std::get
    // throws on another type.
    std::string adapter() {
        auto held = db::lock_db(*state_->db, "test");
        return std::get<std::string>(**(*held)->query_value("SELECT agent_adapter_id FROM project WHERE id = 'P'"));
    }

    // folder_ has to stay declared above root_: members are initialised in declaration order, and
    // root_ is computed from folder_.
    kestrune::testing::TempFolder folder_{"agents-routes"};
    fs::path root_ = folder_ / "project";
    std::shared_ptr<app::AppState> state_;
    std::shared_ptr<kestrune::testing::FakeAgentIntegration> claude_ =
        std::make_shared<kestrune::testing::FakeAgentIntegration>(AgentKind::ClaudeCode);
};

// The three requests build on each other and must run in this order: the install writes the fake's
// file, the reinstall finds nothing to change, and the uninstall reports the same file as
// modified.
TEST_F(AgentsRoutesTest, InstallAnswersWhatTheConnectWroteAndUninstallWhatItRemoved) {
    // The agent comes from the path. The agent_id in the body names something else on purpose, and
    // the answer must still say cursor.
    Response installed = call("POST", "/agents/cursor/install", R"({"project_id":"P","agent_id":"ignored"})");
    ASSERT_EQ(installed.status(), 200) << installed.http.body;
    // nlohmann's plain json keeps object keys sorted, so dump gives agent_id, files_written,
    // gitignore_updated, warnings. The comparison is on text, so the route must write its members
    // in that same order.
    EXPECT_EQ(installed.http.body, json({{"agent_id", "cursor"},
                                         {"files_written", {(root_ / ".fake-cursor.json").string()}},
                                         {"gitignore_updated", false},
                                         {"warnings", json::array()}})
                                       .dump());
    // The seed sets no adapter, and a project then starts as generic-mcp, so this value shows that
    // the install also stored the agent on the project.
    EXPECT_EQ(adapter(), "cursor");

    Response again = call("POST", "/agents/cursor/reinstall", R"({"project_id":"P"})");
    ASSERT_EQ(again.status(), 200);
    EXPECT_EQ(json::parse(again.http.body)["files_written"], json::array()) << "nothing changed on disk";

    Response removed = call("POST", "/agents/cursor/uninstall", R"({"project_id":"P"})");
    ASSERT_EQ(removed.status(), 200) << removed.http.body;
    EXPECT_EQ(removed.http.body, json({{"agent_id", "cursor"},
                                       {"files_modified", {(root_ / ".fake-cursor.json").string()}},
                                       {"gitignore_cleaned", false},
                                       {"warnings", json::array()}})
                                     .dump());
}

// Agent ids are matched exactly, with no short names and no case folding. The third case uses
// gemini, which is registered, so its 404 can come from the project alone.
TEST_F(AgentsRoutesTest, RefusalsBeforeAnyWork) {
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"a recorder's short name", "/agents/claude/install", R"({"project_id":"P"})", 404,
         R"({"error":{"code":"NOT_FOUND","message":"unknown agent: claude"}})"},
        {"another letter case", "/agents/Cursor/uninstall", R"({"project_id":"P"})", 404,
         R"({"error":{"code":"NOT_FOUND","message":"unknown agent: Cursor"}})"},
        {"an unknown project", "/agents/gemini/install", R"({"project_id":"nope"})", 404,
         R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
    };
    for (const auto& c : cases) {
        Response answer = call("POST", c.path, c.body);
        EXPECT_EQ(answer.status(), c.status) << c.what;
        EXPECT_EQ(answer.http.body, c.answer) << c.what;
    }
    // A JSON body without a required field is a 422. The test looks for just the part of the
    // message that names the field, so the surrounding wording may change.
    Response no_project = call("POST", "/agents/cursor/install", R"({"agent":"cursor"})");
    EXPECT_EQ(no_project.status(), 422);
    EXPECT_NE(no_project.http.body.find("missing field `project_id`"), std::string::npos) << no_project.http.body;
    // Checked once after all four requests: the adapter is still the default, so none of the
    // refusals changed it.
    EXPECT_EQ(adapter(), "generic-mcp");
}

TEST_F(AgentsRoutesTest, ARefusedConnectIsAConflictWithTheRefusalsText) {
    // Set on the fake the service already holds, so the next connect to Claude Code fails with
    // this error. Its file and agent name are the two values that must turn up in the refusal's
    // text.
    claude_->connect_failure = [](const auto&) {
        return std::optional<integrations::IntegrationError>(
            integrations::IntegrationError::TokenFileTracked{".mcp.json", "Claude Code"});
    };
    Response refused = call("POST", "/agents/claude-code/install", R"({"project_id":"P"})");
    EXPECT_EQ(refused.status(), 409);
    EXPECT_EQ(refused.http.body,
              R"({"error":{"code":"CONFLICT","message":".mcp.json is tracked by git, so Kestrune will not write an )"
              R"(access token into it. Untrack it (git rm --cached .mcp.json) and connect Claude Code again."}})");

    // The list shows it on the active project.
    ASSERT_TRUE(state_->projects->activate("P").has_value());
    const json listed = json::parse(call("GET", "/agents").http.body);
    EXPECT_EQ(listed[0]["resync_issue"],
              json({{"agent_id", "claude-code"}, {"kind", "tracked_by_git"}, {"file", ".mcp.json"}}));
}

// P is seeded but not activated, which is the state under test. The fixture registers three fakes,
// yet seven entries are expected, so an agent is listed whether or not it has an integration here.
TEST_F(AgentsRoutesTest, TheListWithoutAProjectHasSevenEntriesAskingToOpenOne) {
    Response listed = call("GET", "/agents");
    ASSERT_EQ(listed.status(), 200);
    const json entries = json::parse(listed.http.body);
    ASSERT_EQ(entries.size(), 7u);
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "cursor", "opencode", "copilot", "antigravity",
                                             "gemini"}));
    // Cuts out the first entry as raw text, to check its member order too. The first "},{" is the
    // border between two entries; adding 1 keeps the closing brace, and the opening bracket of the
    // list stays in front.
    EXPECT_EQ(listed.http.body.substr(0, listed.http.body.find("},{") + 1),
              R"([{"id":"claude-code","name":"Claude Code","detection":{"detected":false,"detected_paths":[],)"
              R"("note":"Open a project to detect Claude Code"},"installed":false,"resync_issue":null,"files":[],)"
              R"("last_hook_at":null})");
    EXPECT_EQ(entries[4]["name"], "GitHub Copilot");
}

TEST_F(AgentsRoutesTest, TheAdapterCatalogueAndAProjectsAdapter) {
    // Member order matters here.
    const auto catalogue = nlohmann::ordered_json::parse(call("GET", "/adapters").http.body);
    // An ASSERT, because the fixed positions 6 and 8 used below need the full list.
    ASSERT_EQ(catalogue.size(), 10u);
    EXPECT_EQ(catalogue.back()["id"], "generic-mcp");
    EXPECT_EQ(catalogue[6].dump(),
              R"({"id":"gemini","name":"Gemini CLI","agent_name":"Gemini CLI","max_context_tokens":8750,)"
              R"("supports_structured_output":true,"multi_step_reliability":"medium"})");
    EXPECT_EQ(catalogue[8]["id"], "aider");

    EXPECT_EQ(call("GET", "/adapters/windsurf").status(), 200);
    EXPECT_EQ(call("GET", "/adapters/Cursor").http.body,
              R"({"error":{"code":"NOT_FOUND","message":"adapter not found: Cursor"}})");

    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string stored_after;
    };
    // The rows run in order against one stored value: the first stores aider, and the others must
    // leave it alone. The codex row uses a valid id, so its 404 is about the project, while the
    // claude row has a valid project and fails on the id.
    const Case cases[] = {
        {"PUT", "/project/P/adapter-config", R"({"adapter_id":"aider"})", 200, "aider"},
        {"PUT", "/project/P/adapter-config", R"({"adapter_id":"claude"})", 400, "aider"},
        {"PUT", "/project/nope/adapter-config", R"({"adapter_id":"codex"})", 404, "aider"},
        {"GET", "/project/nope/adapter-config", "", 404, "aider"},
    };
    for (const auto& c : cases) {
        Response answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status(), c.status) << c.path << " " << c.body << ": " << answer.http.body;
        EXPECT_EQ(adapter(), c.stored_after);
    }
    // The table above checks statuses and the stored value, so the refusal's text is checked here
    // with the same request.
    EXPECT_EQ(call("PUT", "/project/P/adapter-config", R"({"adapter_id":"claude"})").http.body,
              R"({"error":{"code":"VALIDATION_ERROR","message":"invalid adapter_id: claude"}})");

    // A stored id the catalogue does not know is shown as stored, with the generic record.
    {
        // Written with SQL because the PUT route refuses an id outside the catalogue. The inner
        // block ends the hold on the database before the GET below needs it.
        auto held = db::lock_db(*state_->db, "test");
        ASSERT_TRUE((*held)->execute_batch("UPDATE project SET agent_adapter_id = 'my-agent' WHERE id = 'P';").has_value());
    }
    const json config = json::parse(call("GET", "/project/P/adapter-config").http.body);
    EXPECT_EQ(config["project_id"], "P");
    EXPECT_EQ(config["adapter_id"], "my-agent");
    // The catalogue is ordered_json and config is plain json. Dumping and parsing again gives both
    // sides the same type, so they compare by content and not by member order.
    EXPECT_EQ(config["adapter"], json::parse(catalogue.back().dump()));
}

TEST_F(AgentsRoutesTest, TheAgentMapRefusesALongIntentBeforeLookingForTheProject) {
    // Exactly the allowed length. With one more byte, 4001, the unknown project gets the 400 about
    // the intent, so the length is checked first. At 4000 the same project gets its 404, and P
    // gets a 200 with an empty map that counts as stale.
    const std::string limit(4000, 'a');
    struct Case {
        std::string target;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"/project/nope/agent-map?intent=" + limit + "a", 400,
         R"({"error":{"code":"VALIDATION_ERROR","message":"intent is over 4000 bytes"}})"},
        {"/project/nope/agent-map?intent=" + limit, 404, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})"},
        {"/project/P/agent-map?intent=" + limit + "&include_hidden=true", 200,
         R"({"project_map":{"mode":"full","entries":[]},"suggested_starts":[],)"
         R"("staleness":{"index_as_of":null,"index_age_days":null,"pending_changes":0,"stale":true,)"
         R"("reasons":["map is empty"]},"warning":"⚠ Spec map may be stale: map is empty. Treat suggested starts )"
         R"(as hints and verify against the code.","hidden_count":0})"},
        {"/project/P/agent-map?intent=a&intent=b", 400, "Failed to deserialize query string: duplicate field `intent`"},
    };
    for (const auto& c : cases) {
        Response answer = call("GET", c.target);
        // The label is cut to 40 characters so that a failure does not print a target of over
        // 4000. The first two cases share a label after the cut; their expected status tells them
        // apart.
        EXPECT_EQ(answer.status(), c.status) << c.target.substr(0, 40);
        EXPECT_EQ(answer.http.body, c.answer) << c.target.substr(0, 40);
    }
}

}  // namespace
}  // namespace kestrune::api
