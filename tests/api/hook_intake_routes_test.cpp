// The hook intake routes through the real router: what each answers, that a body is read whatever
// its content type, and that /hook/stop and /hook/tool-use reach one recorder with the turn-end
// flag apart.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/local_token.hpp"
#include "api/routes.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;

class HookIntakeRoutesTest : public ::testing::Test {
protected:
    HookIntakeRoutesTest()
        : state_(testing::test_state_with_main_db(
              "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
              "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + folder_.path().string() + "');")),
          router_(build_router(state_)) {}

    Response post(std::string_view route, const std::string& body, std::optional<std::string> content_type) {
        std::vector<std::pair<std::string, std::string>> headers = {{std::string(kLocalTokenHeader), testing::kTestToken},
                                                                    {"Host", "127.0.0.1"}};
        if (content_type) headers.emplace_back("Content-Type", *content_type);
        return testing::run(router_, testing::make_request("POST", "/api/v1/internal/hook/" + std::string(route), headers), body);
    }
    std::string envelope(json payload, std::string_view agent = "claude", std::string_view project = "p1") const {
        json p = {{"session_id", "s1"}, {"cwd", folder_.path().string()}};
        p.update(payload);
        return json{{"project_id", project}, {"agent", agent}, {"payload", p}}.dump();
    }

    kestrune::testing::TempFolder folder_{"hook-routes"};
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(HookIntakeRoutesTest, AnswersWhateverTheContentType) {
    struct Case {
        std::string route, body;
        std::optional<std::string> content_type;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"session", envelope(json::object()), std::nullopt, 200, "{}"},
        {"session", envelope(json::object()), "text/plain", 200, "{}"},
        {"tool-use", envelope(json::object()), "application/json", 200, "{}"},
        {"tool-use", envelope(json::object(), "claude", "nope"), std::nullopt, 404, ""},
        {"stop", "nope", "application/json", 400, ""},
        {"session-agent", R"({"session_id":"s1"})", std::nullopt, 200, "{}"},
        {"session-agent", R"({"session_id":1})", std::nullopt, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body);
        Response answer = post(c.route, c.body, c.content_type);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.http.body, c.answer);
        const std::string* type = answer.http.headers.find("content-type");
        if (c.status == 200) {
            ASSERT_TRUE(type);
            EXPECT_EQ(*type, "application/json");
        } else {
            EXPECT_FALSE(type);
        }
    }
}

TEST_F(HookIntakeRoutesTest, StopAndToolUseDifferOnlyInTheTurnEnd) {
    const std::string body = envelope({{"last_assistant_message", "finished"}}, "copilot");
    EXPECT_EQ(post("tool-use", body, std::nullopt).status(), 200);
    EXPECT_EQ(post("session-agent", R"({"session_id":"s1"})", std::nullopt).http.body, R"({"agent":"copilot"})");
    auto excerpt = [&] {
        auto held = db::db_lock_guard(*state_->db, "test::read");
        auto value = held.guard->query_value("SELECT last_message_excerpt FROM agent_session WHERE id = 's1'");
        return value && *value && std::holds_alternative<std::string>(**value) ? std::get<std::string>(**value) : "<none>";
    };
    EXPECT_EQ(excerpt(), "<none>");
    EXPECT_EQ(post("stop", body, std::nullopt).status(), 200);
    EXPECT_EQ(excerpt(), "finished");
}

// A shell call's ledger row carries what ran, redacted before it is cut (a key across the cut
// leaves no piece of itself), as the activity view reads it; a file write carries no command.
TEST_F(HookIntakeRoutesTest, ShellRowsKeepTheirCommandRedactedForTheActivityView) {
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    struct Case {
        std::string name;
        json payload;
        bool has_command;
        bool cut;
    };
    const Case cases[] = {
        {"key", {{"tool_name", "Bash"}, {"tool_input", {{"command", "AWS_ACCESS_KEY_ID=" + key + " aws s3 ls s3://shop"}}}}, true, false},
        {"long", {{"tool_name", "Bash"}, {"tool_input", {{"command", "echo " + std::string(3000, 'a')}}}}, true, true},
        {"key at the cut", {{"tool_name", "Bash"}, {"tool_input", {{"command", "echo " + std::string(1990, 'b') + " " + key}}}}, true, true},
        {"file", {{"tool_name", "Write"}, {"tool_input", {{"file_path", (folder_.path() / "a.txt").string()}}}}, false, false},
    };
    for (const auto& c : cases) ASSERT_EQ(post("tool-use", envelope(c.payload), std::nullopt).status(), 200) << c.name;

    Response answer = testing::run(router_, testing::make_request("GET", "/api/v1/internal/agent-sessions/s1/activity",
                                                                  {{std::string(kLocalTokenHeader), testing::kTestToken}}));
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    const json writes = json::parse(answer.http.body).at("writes");
    ASSERT_EQ(writes.size(), std::size(cases));
    // Newest first: the cases in reverse.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[std::size(cases) - 1 - i];
        const json& write = writes[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write.at("command").is_string(), c.has_command) << write.dump();
        EXPECT_EQ(write.at("command_cut"), c.cut);
        if (!c.has_command) continue;
        const std::string command = write.at("command");
        EXPECT_LE(command.size(), 2000u);
        EXPECT_EQ(command.find("AKIA"), std::string::npos) << command;
        if (c.name == "key") {
            EXPECT_EQ(command, "AWS_ACCESS_KEY_ID=[REDACTED:aws_access_key] aws s3 ls s3://shop");
        }
    }
}

}  // namespace
}  // namespace kestrune::api
